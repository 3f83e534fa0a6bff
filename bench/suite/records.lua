-- Particles in a box, an array of tables whose fields each step updates:
-- positions move, walls reflect them, hits are counted. arg[1]: the number
-- of steps.
local count, side = 500, 10000
local ps = {}

local function init()
  for i = 0, count - 1 do
    ps[i] = {
      x = (i * 7919) % side,
      y = (i * 104729) % side,
      vx = (i % 13) * 17 - 100,
      vy = (i % 11) * 23 - 110,
      hits = 0,
    }
  end
end

local function step()
  for i = 0, count - 1 do
    local p = ps[i]
    p.x = p.x + p.vx
    p.y = p.y + p.vy
    if p.x < 0 then
      p.x = -p.x
      p.vx = -p.vx
      p.hits = p.hits + 1
    elseif p.x > side then
      p.x = 2 * side - p.x
      p.vx = -p.vx
      p.hits = p.hits + 1
    end
    if p.y < 0 then
      p.y = -p.y
      p.vy = -p.vy
      p.hits = p.hits + 1
    elseif p.y > side then
      p.y = 2 * side - p.y
      p.vy = -p.vy
      p.hits = p.hits + 1
    end
  end
end

local function run(steps)
  init()
  for _ = 1, steps do step() end
  local hits, sumX, sumY, most = 0, 0, 0, 0
  for i = 0, count - 1 do
    hits = hits + ps[i].hits
    sumX = sumX + ps[i].x
    sumY = sumY + ps[i].y
    if ps[i].hits > ps[most].hits then most = i end
  end
  print(string.format("hits %d", hits))
  print(string.format("sum %d %d", sumX, sumY))
  print(string.format("most %d %d", most, ps[most].hits))
end

run(tonumber(arg[1]))
