-- The arithmetic loop s = (s * 31 + i) % 1000003 inside a function, over its
-- local variables. arg[1]: the count.
local function run(n)
  local s = 0
  for i = 1, n do s = (s * 31 + i) % 1000003 end
  print(string.format("s %d", s))
end

run(tonumber(arg[1]))
