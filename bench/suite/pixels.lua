-- An image of pixels, tables of three fields: each pass blends every pixel
-- with its right-hand neighbour, (a + b) / 2 rounded down, and sums the grey
-- levels, (r * 30 + g * 59 + b * 11) / 100 rounded down. arg[1]: the passes.
local width, height = 64, 48
local image = {}

local function init()
  for i = 0, width * height - 1 do
    image[i] = { r = (i * 7) % 256, g = (i * 13) % 256, b = (i * 29) % 256 }
  end
end

local function blend()
  for y = 0, height - 1 do
    for x = 0, width - 2 do
      local i = y * width + x
      local p, q = image[i], image[i + 1]
      p.r = math.floor((p.r + q.r) / 2)
      p.g = math.floor((p.g + q.g) / 2)
      p.b = math.floor((p.b + q.b) / 2)
    end
  end
end

local function grey()
  local sum = 0
  for i = 0, width * height - 1 do
    local p = image[i]
    sum = sum + math.floor((p.r * 30 + p.g * 59 + p.b * 11) / 100)
  end
  return sum
end

local function run(passes)
  init()
  local total = 0
  for _ = 1, passes do
    blend()
    total = (total + grey()) % 1000003
  end
  print(string.format("total %d grey %d", total, grey()))
  print(string.format("corner %d %d %d", image[0].r, image[0].g, image[0].b))
end

run(tonumber(arg[1]))
