// While and repeat loops over local counters: Euclid's algorithm on every
// pair up to ParamStr(1), and digit sums of the pairs' products.
procedure Run(n: Integer);
var i, j, a, b, t, coprime, digits, k: Integer;
begin
  coprime := 0;
  digits := 0;
  i := 1;
  while i <= n do
  begin
    j := 1;
    while j <= i do
    begin
      a := i;
      b := j;
      repeat
        t := a mod b;
        a := b;
        b := t;
      until b = 0;
      if a = 1 then coprime := coprime + 1;
      k := i * j;
      repeat
        digits := digits + k mod 10;
        k := k div 10;
      until k = 0;
      j := j + 1;
    end;
    i := i + 1;
  end;
  Writeln('coprime ' + IntToStr(coprime));
  Writeln('digits ' + IntToStr(digits));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
