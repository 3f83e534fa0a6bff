// A procedure calling a host object: a method with a result, one with a var
// parameter, an indexed property and a published one. The object is the
// host's (TestObject). ParamStr(1): the number of rounds.
procedure Run(o: TTestBase; n: Integer);
var i, sum, k: Integer;
begin
  o.Count := 16;
  for i := 0 to o.Count - 1 do o.Items[i] := IntToStr(i * i);
  sum := 0;
  for i := 1 to n do
  begin
    sum := o.Add(sum, i mod 1000) mod 1000003;
    k := i mod 7;
    o.Twice(k);
    sum := sum + k;
    if i mod 16 = 0 then sum := sum + Length(o.Items[i mod o.Count]);
  end;
  Writeln('sum ' + IntToStr(sum));
  Writeln('items ' + o.Items[3] + ' ' + o.Items[15] + ' count ' + IntToStr(o.Count));
end;

begin
  Run(TestObject, StrToInt(ParamStr(1)));
end.
