-- Collatz sequences of every start up to arg[1], counted in local
-- variables: the longest one and the total of their lengths.
local function run(n)
  local longest, longestStart, total = 0, 0, 0
  for start = 1, n do
    local x, steps = start, 0
    while x ~= 1 do
      if x % 2 == 0 then x = x / 2 else x = 3 * x + 1 end
      steps = steps + 1
    end
    total = total + steps
    if steps > longest then
      longest, longestStart = steps, start
    end
  end
  print(string.format("longest %d from %d", longest, longestStart))
  print(string.format("total %d", total))
end

run(tonumber(arg[1]))
