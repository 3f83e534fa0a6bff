-- An integer loop: sums of squares and a rolling hash whose values pass
-- 2^32, each kept below a prime. arg[1]: the count.
local function run(n)
  local squares, hash, thirds = 0, 1, 0
  local i = 1
  while i <= n do
    squares = (squares + i * i) % 1000000007
    hash = (hash * 31 + i) % 4294967311
    thirds = (thirds + math.floor(i * i / 3)) % 1000000009
    i = i + 1
  end
  print(string.format("squares %d", squares))
  print(string.format("hash %d", hash))
  print(string.format("thirds %d", thirds))
end

run(tonumber(arg[1]))
