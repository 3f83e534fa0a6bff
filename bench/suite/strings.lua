-- String building and taking apart with tostring, string.find and
-- string.sub: key=value lines made, split at "=" and read back. arg[1]: the
-- number of lines.
local function run(n)
  local total, sevens, picked, line = 0, 0, "", ""
  for i = 1, n do
    line = "key" .. tostring(i % 97) .. "=" .. tostring(i * 7 % 1009) .. ";"
    local p = string.find(line, "=", 1, true)
    local key = string.sub(line, 1, p - 1)
    local value = string.sub(line, p + 1, #line - 1)
    total = total + tonumber(value) + #key
    if string.find(key, "7", 1, true) then sevens = sevens + 1 end
    if i % 100 == 0 then picked = picked .. string.sub(key, 4, 5) .. "," end
  end
  print(string.format("total %d", total))
  print(string.format("sevens %d", sevens))
  print(string.format("picked %d ", #picked) .. string.sub(picked, 1, 30))
  print("last " .. line)
end

run(tonumber(arg[1]))
