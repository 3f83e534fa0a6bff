-- The sieve of Eratosthenes in a function over its own local table and
-- counters: the primes up to arg[1], the twin pairs among them and the
-- largest gap.
local function run(n)
  local composite = {}
  for i = 0, n do composite[i] = false end
  local primes, twins, last, gap = 0, 0, 0, 0
  local i = 2
  while i <= n do
    if not composite[i] then
      primes = primes + 1
      if last > 0 and i - last == 2 then twins = twins + 1 end
      if last > 0 and i - last > gap then gap = i - last end
      last = i
      local j = i * 2
      while j <= n do
        composite[j] = true
        j = j + i
      end
    end
    i = i + 1
  end
  print(string.format("primes %d twins %d", primes, twins))
  print(string.format("gap %d last %d", gap, last))
end

run(tonumber(arg[1]))
