// Product of two square matrices of Double held as arrays of rows (arrays
// of arrays); the trace and the sum of the product. ParamStr(1): the order.
// The entries are multiples of 1/4, so every sum is exact.
type
  TRow = array of Double;
  TMatrix = array of TRow;

var
  a, b, c: TMatrix;

procedure NewMatrix(var m: TMatrix; n: Integer);
var i: Integer;
begin
  SetArrayLength(m, n);
  for i := 0 to n - 1 do SetArrayLength(m[i], n);
end;

procedure Multiply(n: Integer);
var i, j, k: Integer; sum: Double;
begin
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do
    begin
      sum := 0;
      for k := 0 to n - 1 do sum := sum + a[i][k] * b[k][j];
      c[i][j] := sum;
    end;
end;

procedure Run(n: Integer);
var i, j: Integer; trace, total: Double;
begin
  NewMatrix(a, n);
  NewMatrix(b, n);
  NewMatrix(c, n);
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do
    begin
      a[i][j] := ((i + j) mod 7) * 0.5 - 1;
      b[i][j] := ((i * j) mod 5) * 0.25;
    end;
  Multiply(n);
  trace := 0;
  total := 0;
  for i := 0 to n - 1 do
  begin
    trace := trace + c[i][i];
    for j := 0 to n - 1 do total := total + c[i][j];
  end;
  Writeln('trace ' + FloatToStr(trace));
  Writeln('total ' + FloatToStr(total));
  Writeln('corner ' + FloatToStr(c[n - 1][0]) + ' ' + FloatToStr(c[0][n - 1]));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
