-- String comparison: pseudo-random words sorted by insertion, then the
-- neighbours compared for equality. arg[1]: the number of words.
local words = {}
local seed = 3

local function newWord()
  seed = (seed * 75 + 74) % 65537
  local len = seed % 6 + 2
  local word = ""
  for _ = 1, len do
    seed = (seed * 75 + 74) % 65537
    word = word .. string.char(string.byte("a") + seed % 8)
  end
  return word
end

local function run(n)
  seed = 3
  for i = 0, n - 1 do words[i] = newWord() end
  local below = 0
  for i = 1, n - 1 do
    local key = words[i]
    local j = i - 1
    while j >= 0 do
      if words[j] <= key then break end
      words[j + 1] = words[j]
      j = j - 1
    end
    words[j + 1] = key
    if key < "d" then below = below + 1 end
  end
  local same = 0
  for i = 1, n - 1 do
    if words[i] == words[i - 1] then same = same + 1 end
  end
  print("first " .. words[0] .. " last " .. words[n - 1])
  print("middle " .. words[math.floor(n / 2)] .. string.format(" same %d below %d", same, below))
end

run(tonumber(arg[1]))
