-- Product of two square matrices held as tables of rows; the trace and the
-- sum of the product. arg[1]: the order. The entries are multiples of 1/4,
-- so every sum is exact.
local a, b, c

local function newMatrix(n)
  local m = {}
  for i = 0, n - 1 do m[i] = {} end
  return m
end

local function multiply(n)
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local sum = 0.0
      for k = 0, n - 1 do sum = sum + a[i][k] * b[k][j] end
      c[i][j] = sum
    end
  end
end

local function run(n)
  a, b, c = newMatrix(n), newMatrix(n), newMatrix(n)
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      a[i][j] = ((i + j) % 7) * 0.5 - 1
      b[i][j] = ((i * j) % 5) * 0.25
    end
  end
  multiply(n)
  local trace, total = 0.0, 0.0
  for i = 0, n - 1 do
    trace = trace + c[i][i]
    for j = 0, n - 1 do total = total + c[i][j] end
  end
  print("trace " .. string.format("%.12f", trace))
  print("total " .. string.format("%.12f", total))
  print("corner " .. string.format("%.12f", c[n - 1][0]) .. " " .. string.format("%.12f", c[0][n - 1]))
end

run(tonumber(arg[1]))
