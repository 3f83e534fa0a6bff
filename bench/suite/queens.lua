-- The N queens puzzle by backtracking: a recursive function that marks
-- columns and diagonals in tables of booleans. arg[1]: the board's side.
local columns, rising, falling = {}, {}, {}
local n, solutions, placements

local function place(row)
  if row == n then
    solutions = solutions + 1
    return
  end
  for c = 0, n - 1 do
    if not columns[c] and not rising[row + c] and not falling[row - c + n - 1] then
      columns[c] = true
      rising[row + c] = true
      falling[row - c + n - 1] = true
      placements = placements + 1
      place(row + 1)
      columns[c] = false
      rising[row + c] = false
      falling[row - c + n - 1] = false
    end
  end
end

n = tonumber(arg[1])
for i = 0, n - 1 do columns[i] = false end
for i = 0, 2 * n - 2 do
  rising[i] = false
  falling[i] = false
end
solutions, placements = 0, 0
place(0)
print(string.format("solutions %d placements %d", solutions, placements))
