-- While and repeat loops over local counters: Euclid's algorithm on every
-- pair up to arg[1], and digit sums of the pairs' products.
local function run(n)
  local coprime, digits = 0, 0
  local i = 1
  while i <= n do
    local j = 1
    while j <= i do
      local a, b = i, j
      repeat
        local t = a % b
        a = b
        b = t
      until b == 0
      if a == 1 then coprime = coprime + 1 end
      local k = i * j
      repeat
        digits = digits + k % 10
        k = math.floor(k / 10)
      until k == 0
      j = j + 1
    end
    i = i + 1
  end
  print(string.format("coprime %d", coprime))
  print(string.format("digits %d", digits))
end

run(tonumber(arg[1]))
