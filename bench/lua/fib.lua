-- function fib(n): if n < 2 then Result := n else Result := fib(n - 1) + fib(n - 2)
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local n = tonumber(arg[1])
local start = os.clock()
local r = fib(n)
print(string.format("%.6f %d", os.clock() - start, r))
