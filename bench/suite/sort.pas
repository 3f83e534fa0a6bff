// Quicksort of a pseudo-random array of LongInt, then a check of the order
// and a checksum. ParamStr(1): the element count.
var
  a: array of LongInt;
  seed: Int64;

function NextRandom: LongInt;
begin
  seed := seed * 16807 mod 2147483647;
  Result := seed;
end;

procedure QuickSort(lo, hi: LongInt);
var i, j, pivot, t: LongInt;
begin
  i := lo;
  j := hi;
  pivot := a[(lo + hi) div 2];
  repeat
    while a[i] < pivot do i := i + 1;
    while a[j] > pivot do j := j - 1;
    if i <= j then
    begin
      t := a[i];
      a[i] := a[j];
      a[j] := t;
      i := i + 1;
      j := j - 1;
    end;
  until i > j;
  if lo < j then QuickSort(lo, j);
  if i < hi then QuickSort(i, hi);
end;

procedure Run(n: LongInt);
var i, unordered, sum: LongInt;
begin
  SetArrayLength(a, n);
  seed := 42;
  for i := 0 to n - 1 do a[i] := NextRandom;
  QuickSort(0, n - 1);
  unordered := 0;
  sum := 0;
  for i := 1 to n - 1 do
    if a[i - 1] > a[i] then unordered := unordered + 1;
  for i := 0 to n - 1 do sum := (sum * 31 + a[i] mod 1000) mod 1000003;
  Writeln('first ' + IntToStr(a[0]));
  Writeln('middle ' + IntToStr(a[n div 2]));
  Writeln('last ' + IntToStr(a[n - 1]));
  Writeln('unordered ' + IntToStr(unordered));
  Writeln('checksum ' + IntToStr(sum));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
