-- Insertion sort of a pseudo-random array, each element moved up one place
-- at a time (a[j + 1] = a[j]), then a checksum. arg[1]: the element count.
local a = {}

local function run(n)
  local seed = 12345
  for i = 0, n - 1 do
    seed = (seed * 75 + 74) % 65537
    a[i] = seed
  end
  local moves = 0
  for i = 1, n - 1 do
    local key = a[i]
    local j = i - 1
    while j >= 0 do
      if a[j] <= key then break end
      a[j + 1] = a[j]
      j = j - 1
      moves = moves + 1
    end
    a[j + 1] = key
  end
  local sum = 0
  for i = 0, n - 1 do sum = (sum * 31 + a[i]) % 1000003 end
  print(string.format("moves %d checksum %d", moves, sum))
  print(string.format("first %d last %d", a[0], a[n - 1]))
end

run(tonumber(arg[1]))
