-- Growing tables: a list kept with its count and capacity as a dynamic
-- array keeps them, filtered in place and cut to size, and rows of Pascal's
-- triangle (mod 1000). arg[1]: the number of items.
local list, count, capacity = {}, 0, 0

local function add(value)
  if count == capacity then capacity = count * 2 + 4 end
  list[count] = value
  count = count + 1
end

local function run(n)
  list, count, capacity = {}, 0, 0
  for i = 1, n do add(i * 37 % 1001) end
  local grown = capacity
  local kept = 0
  for i = 0, count - 1 do
    if list[i] % 3 ~= 0 then
      list[kept] = list[i]
      kept = kept + 1
    end
  end
  for i = kept, count - 1 do list[i] = nil end
  count = kept
  local sum = 0
  for i = 0, count - 1 do sum = (sum * 7 + list[i]) % 1000003 end
  print(string.format("capacity %d kept %d", grown, count))
  print(string.format("sum %d", sum))

  local rowCount = math.floor(n / 2000) + 2
  local rows = {}
  for r = 0, rowCount - 1 do
    local row = {}
    row[0] = 1
    row[r] = 1
    for i = 1, r - 1 do row[i] = (rows[r - 1][i - 1] + rows[r - 1][i]) % 1000 end
    rows[r] = row
  end
  sum = 0
  for i = 0, rowCount - 1 do sum = sum + rows[rowCount - 1][i] end
  print(string.format("rows %d last %d", rowCount, sum))
end

run(tonumber(arg[1]))
