-- A small accumulator machine: a program of operation codes run by an
-- if-elseif chain, one branch per operation. arg[1]: the instructions run.
local size, modulus = 64, 100003
local ops, args = {}, {}

local function load()
  local seed = 7
  for i = 0, size - 1 do
    seed = (seed * 75 + 74) % 65537
    ops[i] = seed % 10
    args[i] = seed % 1000 + 1
  end
end

local function run(n)
  load()
  local pc, acc, mem, jumps = 0, 1, 0, 0
  for _ = 1, n do
    local op = ops[pc]
    if op == 0 then acc = (acc + args[pc]) % modulus
    elseif op == 1 then acc = (acc + modulus - args[pc]) % modulus
    elseif op == 2 then acc = acc * args[pc] % modulus
    elseif op == 3 then acc = math.floor(acc / 2) + 1
    elseif op == 4 then mem = (mem + acc) % modulus
    elseif op == 5 then acc = (acc + mem) % modulus
    elseif op == 6 then
      if acc % 2 == 0 then
        pc = (pc + args[pc]) % size
        jumps = jumps + 1
      end
    elseif op == 7 or op == 8 then acc = (acc * 3 + args[pc]) % modulus
    else acc = acc % 1000
    end
    pc = (pc + 1) % size
  end
  print(string.format("acc %d mem %d", acc, mem))
  print(string.format("jumps %d pc %d", jumps, pc))
end

run(tonumber(arg[1]))
