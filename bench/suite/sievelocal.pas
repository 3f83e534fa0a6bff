// The sieve of Eratosthenes in a procedure over its own local array and
// counters: the primes up to ParamStr(1) (at most MaxN), the twin pairs
// among them and the largest gap.
const
  MaxN = 1000000;

procedure Run(n: Integer);
var
  composite: array[0..MaxN] of Boolean;
  i, j, primes, twins, last, gap: Integer;
begin
  for i := 0 to n do composite[i] := False;
  primes := 0;
  twins := 0;
  last := 0;
  gap := 0;
  i := 2;
  while i <= n do
  begin
    if not composite[i] then
    begin
      primes := primes + 1;
      if (last > 0) and (i - last = 2) then twins := twins + 1;
      if (last > 0) and (i - last > gap) then gap := i - last;
      last := i;
      j := i * 2;
      while j <= n do
      begin
        composite[j] := True;
        j := j + i;
      end;
    end;
    i := i + 1;
  end;
  Writeln('primes ' + IntToStr(primes) + ' twins ' + IntToStr(twins));
  Writeln('gap ' + IntToStr(gap) + ' last ' + IntToStr(last));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
