// Takeuchi's function, deep recursion with three parameters, and the number
// of calls it made. ParamStr(1): x of Tak(x, 2x/3, x/3).
var
  calls: Integer;

function Tak(x, y, z: Integer): Integer;
begin
  calls := calls + 1;
  if y < x then
    Result := Tak(Tak(x - 1, y, z), Tak(y - 1, z, x), Tak(z - 1, x, y))
  else
    Result := z;
end;

var
  n: Integer;

begin
  n := StrToInt(ParamStr(1));
  calls := 0;
  Writeln('tak ' + IntToStr(Tak(n, n * 2 div 3, n div 3)));
  Writeln('calls ' + IntToStr(calls));
end.
