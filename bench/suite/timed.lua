-- Runs a twin of this folder (arg[1]) with its size (arg[2]) and prints,
-- after the twin's own lines, the CPU seconds of its run: the twin is loaded
-- before the clock starts, as the script side's compilation is not timed.
local file, size = arg[1], arg[2]
local twin = assert(loadfile(file))
arg = { [0] = file, size }
local start = os.clock()
twin(size)
io.write(string.format("%.6f\n", os.clock() - start))
