// Insertion sort of a pseudo-random array of LongInt, each element moved
// up one place at a time (a[j + 1] := a[j]), then a checksum.
// ParamStr(1): the element count.
const
  MaxN = 10000;

var
  a: array[0..MaxN - 1] of LongInt;

procedure Run(n: Integer);
var i, j, key, seed, sum, moves: LongInt;
begin
  seed := 12345;
  for i := 0 to n - 1 do
  begin
    seed := (seed * 75 + 74) mod 65537;
    a[i] := seed;
  end;
  moves := 0;
  for i := 1 to n - 1 do
  begin
    key := a[i];
    j := i - 1;
    while j >= 0 do
    begin
      if a[j] <= key then break;
      a[j + 1] := a[j];
      j := j - 1;
      moves := moves + 1;
    end;
    a[j + 1] := key;
  end;
  sum := 0;
  for i := 0 to n - 1 do sum := (sum * 31 + a[i]) mod 1000003;
  Writeln('moves ' + IntToStr(moves) + ' checksum ' + IntToStr(sum));
  Writeln('first ' + IntToStr(a[0]) + ' last ' + IntToStr(a[n - 1]));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
