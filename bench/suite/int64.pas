// An Int64 loop: sums of squares and a rolling hash whose values pass 2^32,
// each kept below a prime. ParamStr(1): the count.
procedure Run(n: Integer);
var i, squares, hash, thirds: Int64;
begin
  squares := 0;
  hash := 1;
  thirds := 0;
  i := 1;
  while i <= n do
  begin
    squares := (squares + i * i) mod 1000000007;
    hash := (hash * 31 + i) mod 4294967311;
    thirds := (thirds + i * i div 3) mod 1000000009;
    i := i + 1;
  end;
  Writeln('squares ' + Int64ToStr(squares));
  Writeln('hash ' + Int64ToStr(hash));
  Writeln('thirds ' + Int64ToStr(thirds));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
