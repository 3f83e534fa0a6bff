-- Functions that hand their results back as several values: a swap, a
-- division with remainder, an accumulator. arg[1]: the number of rounds.
local function swap(a, b)
  return b, a
end

local function divMod(a, b)
  local q = math.floor(a / b)
  return q, a - q * b
end

local function accumulate(total, count, value)
  return (total + value) % 1000003, count + 1
end

local function run(n)
  local x, y, total, count = 1, 2, 0, 0
  for i = 1, n do
    x, y = swap(x, y)
    local q, r = divMod(i * 13 + x, 7 + y)
    total, count = accumulate(total, count, q * r)
    x = (x + r) % 1000
  end
  print(string.format("x %d y %d", x, y))
  print(string.format("total %d count %d", total, count))
end

run(tonumber(arg[1]))
