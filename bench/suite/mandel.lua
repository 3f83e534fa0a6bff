-- The Mandelbrot set on a square grid over [-2, 2] x [-2, 2]: the points
-- inside, the iterations spent and a sum of where the points ended.
-- arg[1]: the grid's side, a power of two (so that every grid coordinate is
-- exact).
local maxIter = 64

local function run(size)
  local inside, iterations, ends = 0, 0, 0.0
  for py = 0, size - 1 do
    local y0 = py * 4.0 / size - 2.0
    for px = 0, size - 1 do
      local x0 = px * 4.0 / size - 2.0
      local x, y, iter = 0.0, 0.0, 0
      while iter < maxIter and x * x + y * y <= 4 do
        local xt = x * x - y * y + x0
        y = 2 * x * y + y0
        x = xt
        iter = iter + 1
      end
      iterations = iterations + iter
      if iter == maxIter then
        inside = inside + 1
        ends = ends + x * x + y * y
      end
    end
  end
  print(string.format("inside %d", inside))
  print(string.format("iterations %d", iterations))
  print("ends " .. string.format("%.12f", ends))
end

run(tonumber(arg[1]))
