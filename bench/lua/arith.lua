-- s := 0; for i := 1 to n do s := (s * 31 + i) mod 1000003
local n = tonumber(arg[1])
local start = os.clock()
local s = 0
for i = 1, n do s = (s * 31 + i) % 1000003 end
print(string.format("%.6f %d", os.clock() - start, s))
