-- Characters of a string read by index and written through a table of
-- bytes: a text shifted by a Caesar cipher round after round, letters
-- counted, and a checksum. arg[1]: the number of rounds.
local function run(rounds)
  local text = ""
  for i = 1, 10 do text = text .. "The quick brown fox jumps over the lazy dog " .. tostring(i) .. ". " end
  local a, z, A, Z = string.byte("a"), string.byte("z"), string.byte("A"), string.byte("Z")
  local bytes = { string.byte(text, 1, #text) }
  local letters = 0
  for _ = 1, rounds do
    for i = 1, #bytes do
      local c = bytes[i]
      if c >= a and c <= z then
        bytes[i] = (c - a + 3) % 26 + a
        letters = letters + 1
      elseif c >= A and c <= Z then
        bytes[i] = (c - A + 1) % 26 + A
      end
    end
  end
  local sum = 0
  for i = 1, #bytes do sum = (sum * 31 + bytes[i]) % 1000003 end
  local chars = {}
  for i = 1, #bytes do chars[i] = string.char(bytes[i]) end
  text = table.concat(chars)
  print(string.format("letters %d sum %d", letters, sum))
  print(string.sub(text, 1, 44))
end

run(tonumber(arg[1]))
