-- function add(a, b): Result := a + b;  for i := 1 to n do s := add(s, i)
local function add(a, b) return a + b end
local n = tonumber(arg[1])
local start = os.clock()
local s = 0
for i = 1, n do s = add(s, i) end
print(string.format("%.6f %d", os.clock() - start, s))
