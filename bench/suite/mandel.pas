// The Mandelbrot set in Double on a square grid over [-2, 2] x [-2, 2]:
// the points inside, the iterations spent and a sum of where the points
// ended. ParamStr(1): the grid's side, a power of two (so that every grid
// coordinate is exact).
const
  MaxIter = 64;

procedure Run(size: Integer);
var px, py, iter, inside, iterations: Integer;
  x0, y0, x, y, xt, ends: Double;
begin
  inside := 0;
  iterations := 0;
  ends := 0;
  for py := 0 to size - 1 do
  begin
    y0 := py * 4.0 / size - 2.0;
    for px := 0 to size - 1 do
    begin
      x0 := px * 4.0 / size - 2.0;
      x := 0;
      y := 0;
      iter := 0;
      while (iter < MaxIter) and (x * x + y * y <= 4) do
      begin
        xt := x * x - y * y + x0;
        y := 2 * x * y + y0;
        x := xt;
        iter := iter + 1;
      end;
      iterations := iterations + iter;
      if iter = MaxIter then
      begin
        inside := inside + 1;
        ends := ends + x * x + y * y;
      end;
    end;
  end;
  Writeln('inside ' + IntToStr(inside));
  Writeln('iterations ' + IntToStr(iterations));
  Writeln('ends ' + FloatToStr(ends));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
