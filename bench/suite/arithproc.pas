// The arithmetic loop s := (s * 31 + i) mod 1000003 inside a procedure, over
// its local variables. ParamStr(1): the count.
procedure Run(n: Integer);
var s, i: Integer;
begin
  s := 0;
  for i := 1 to n do s := (s * 31 + i) mod 1000003;
  Writeln('s ' + IntToStr(s));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
