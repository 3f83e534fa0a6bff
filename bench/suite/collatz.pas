// Collatz sequences of every start up to ParamStr(1), counted in local
// variables: the longest one and the total of their lengths.
procedure Run(n: Integer);
var start, steps, longest, longestStart: Integer; x, total: Int64;
begin
  longest := 0;
  longestStart := 0;
  total := 0;
  for start := 1 to n do
  begin
    x := start;
    steps := 0;
    while x <> 1 do
    begin
      if x mod 2 = 0 then x := x div 2
      else x := 3 * x + 1;
      steps := steps + 1;
    end;
    total := total + steps;
    if steps > longest then
    begin
      longest := steps;
      longestStart := start;
    end;
  end;
  Writeln('longest ' + IntToStr(longest) + ' from ' + IntToStr(longestStart));
  Writeln('total ' + Int64ToStr(total));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
