-- Quicksort of a pseudo-random array, then a check of the order and a
-- checksum. arg[1]: the element count.
local a = {}
local seed = 42

local function nextRandom()
  seed = seed * 16807 % 2147483647
  return seed
end

local function quickSort(lo, hi)
  local i, j = lo, hi
  local pivot = a[math.floor((lo + hi) / 2)]
  repeat
    while a[i] < pivot do i = i + 1 end
    while a[j] > pivot do j = j - 1 end
    if i <= j then
      a[i], a[j] = a[j], a[i]
      i = i + 1
      j = j - 1
    end
  until i > j
  if lo < j then quickSort(lo, j) end
  if i < hi then quickSort(i, hi) end
end

local function run(n)
  seed = 42
  for i = 0, n - 1 do a[i] = nextRandom() end
  quickSort(0, n - 1)
  local unordered, sum = 0, 0
  for i = 1, n - 1 do
    if a[i - 1] > a[i] then unordered = unordered + 1 end
  end
  for i = 0, n - 1 do sum = (sum * 31 + a[i] % 1000) % 1000003 end
  print(string.format("first %d", a[0]))
  print(string.format("middle %d", a[math.floor(n / 2)]))
  print(string.format("last %d", a[n - 1]))
  print(string.format("unordered %d", unordered))
  print(string.format("checksum %d", sum))
end

run(tonumber(arg[1]))
