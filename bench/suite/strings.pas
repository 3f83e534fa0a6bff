// String building and taking apart with IntToStr, Pos and Copy: key=value
// lines made, split at "=" and read back. ParamStr(1): the number of lines.
procedure Run(n: Integer);
var i, p, total, sevens: Integer; line, key, value, picked: string;
begin
  total := 0;
  sevens := 0;
  picked := '';
  for i := 1 to n do
  begin
    line := 'key' + IntToStr(i mod 97) + '=' + IntToStr(i * 7 mod 1009) + ';';
    p := Pos('=', line);
    key := Copy(line, 1, p - 1);
    value := Copy(line, p + 1, Length(line) - p - 1);
    total := total + StrToInt(value) + Length(key);
    if Pos('7', key) > 0 then sevens := sevens + 1;
    if i mod 100 = 0 then picked := picked + Copy(key, 4, 2) + ',';
  end;
  Writeln('total ' + IntToStr(total));
  Writeln('sevens ' + IntToStr(sevens));
  Writeln('picked ' + IntToStr(Length(picked)) + ' ' + Copy(picked, 1, 30));
  Writeln('last ' + line);
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
