// Procedures that hand their results back through var parameters: a swap, a
// division with remainder, an accumulator. ParamStr(1): the number of rounds.
procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a;
  a := b;
  b := t;
end;

procedure DivMod(a, b: Integer; var q, r: Integer);
begin
  q := a div b;
  r := a - q * b;
end;

procedure Accumulate(var total, count: Integer; value: Integer);
begin
  total := (total + value) mod 1000003;
  count := count + 1;
end;

procedure Run(n: Integer);
var i, x, y, q, r, total, count: Integer;
begin
  x := 1;
  y := 2;
  total := 0;
  count := 0;
  for i := 1 to n do
  begin
    Swap(x, y);
    DivMod(i * 13 + x, 7 + y, q, r);
    Accumulate(total, count, q * r);
    x := (x + r) mod 1000;
  end;
  Writeln('x ' + IntToStr(x) + ' y ' + IntToStr(y));
  Writeln('total ' + IntToStr(total) + ' count ' + IntToStr(count));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
