-- A function calling an object's methods: one with a result, one that
-- doubles a number, indexed items and a count, as a host object offers them.
-- arg[1]: the number of rounds.
local Object = {}
Object.__index = Object

function Object.new()
  return setmetatable({ items = {}, count = 0, calls = 0 }, Object)
end

function Object:add(a, b)
  self.calls = self.calls + 1
  return a + b
end

function Object:twice(n)
  return n * 2
end

function Object:getCount()
  return self.count
end

function Object:setCount(n)
  for i = n, self.count - 1 do self.items[i] = nil end
  for i = self.count, n - 1 do self.items[i] = "" end
  self.count = n
end

function Object:getItem(i)
  return self.items[i] or ""
end

function Object:setItem(i, value)
  if i >= self.count then self:setCount(i + 1) end
  self.items[i] = value
end

local function run(o, n)
  o:setCount(16)
  for i = 0, o:getCount() - 1 do o:setItem(i, tostring(i * i)) end
  local sum = 0
  for i = 1, n do
    sum = o:add(sum, i % 1000) % 1000003
    local k = i % 7
    k = o:twice(k)
    sum = sum + k
    if i % 16 == 0 then sum = sum + #o:getItem(i % o:getCount()) end
  end
  print(string.format("sum %d", sum))
  print("items " .. o:getItem(3) .. " " .. o:getItem(15) .. string.format(" count %d", o:getCount()))
end

run(Object.new(), tonumber(arg[1]))
