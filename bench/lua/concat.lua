-- s := ''; for i := 1 to n do s := s + 'x'
local n = tonumber(arg[1])
local start = os.clock()
local s = ""
for i = 1, n do s = s .. "x" end
print(string.format("%.6f %d", os.clock() - start, #s))
