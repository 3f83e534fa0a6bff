-- Takeuchi's function, deep recursion with three parameters, and the number
-- of calls it made. arg[1]: x of tak(x, 2x/3, x/3).
local calls = 0

local function tak(x, y, z)
  calls = calls + 1
  if y < x then
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
  end
  return z
end

local n = tonumber(arg[1])
print(string.format("tak %d", tak(n, math.floor(n * 2 / 3), math.floor(n / 3))))
print(string.format("calls %d", calls))
