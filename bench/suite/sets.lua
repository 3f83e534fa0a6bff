-- Sets as tables: characters of a pseudo-random text classified by
-- membership in sets of characters, and the kinds each word holds gathered
-- in a table of flags, then compared. arg[1]: the length of the text.
local function set(list)
  local s = {}
  for _, v in ipairs(list) do s[v] = true end
  return s
end

local function run(n)
  local vowels = set({"a", "e", "i", "o", "u"})
  local letters = set({"a", "e", "i", "o", "u", "b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "r", "s", "t"})
  local digits = set({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
  local ends = set({" ", "."})
  local alphabet = "abcdefghiklmnorstu0123456789 .,;!"
  local seed, counted, plain, mixed, marked, words = 1, 0, 0, 0, 0, 0
  local kinds = {}
  for _ = 1, n do
    seed = (seed * 75 + 74) % 65537
    local at = seed % #alphabet + 1
    local ch = string.sub(alphabet, at, at)
    if ends[ch] then
      words = words + 1
      if kinds.vowel and kinds.consonant and not kinds.digit and not kinds.mark then plain = plain + 1 end
      if kinds.digit and (kinds.vowel or kinds.consonant) then mixed = mixed + 1 end
      if kinds.mark then marked = marked + 1 end
      if kinds.vowel and kinds.consonant and kinds.digit and kinds.mark then counted = counted + 1 end
      kinds = {}
    elseif vowels[ch] then kinds.vowel = true
    elseif letters[ch] then kinds.consonant = true
    elseif digits[ch] then kinds.digit = true
    else kinds.mark = true
    end
  end
  print(string.format("words %d plain %d", words, plain))
  print(string.format("mixed %d marked %d all %d", mixed, marked, counted))
end

run(tonumber(arg[1]))
