// Dynamic arrays: a list that grows by doubling with SetArrayLength, is
// filtered in place and cut to size, and rows of Pascal's triangle (mod
// 1000) each set to its own length. ParamStr(1): the number of items.
type
  TList = array of Integer;
  TRows = array of TList;

var
  list: TList;
  count: Integer;

procedure Add(value: Integer);
begin
  if count = GetArrayLength(list) then SetArrayLength(list, count * 2 + 4);
  list[count] := value;
  count := count + 1;
end;

procedure Run(n: Integer);
var i, kept, sum, capacity, r, rowCount: Integer; rows: TRows;
begin
  count := 0;
  SetArrayLength(list, 0);
  for i := 1 to n do Add(i * 37 mod 1001);
  capacity := GetArrayLength(list);
  kept := 0;
  for i := 0 to count - 1 do
    if list[i] mod 3 <> 0 then
    begin
      list[kept] := list[i];
      kept := kept + 1;
    end;
  SetArrayLength(list, kept);
  sum := 0;
  for i := 0 to GetArrayLength(list) - 1 do sum := (sum * 7 + list[i]) mod 1000003;
  Writeln('capacity ' + IntToStr(capacity) + ' kept ' + IntToStr(GetArrayLength(list)));
  Writeln('sum ' + IntToStr(sum));

  rowCount := n div 2000 + 2;
  SetArrayLength(rows, rowCount);
  for r := 0 to rowCount - 1 do
  begin
    SetArrayLength(rows[r], r + 1);
    rows[r][0] := 1;
    rows[r][r] := 1;
    for i := 1 to r - 1 do rows[r][i] := (rows[r - 1][i - 1] + rows[r - 1][i]) mod 1000;
  end;
  sum := 0;
  for i := 0 to GetArrayLength(rows[rowCount - 1]) - 1 do sum := sum + rows[rowCount - 1][i];
  Writeln('rows ' + IntToStr(GetArrayLength(rows)) + ' last ' + IntToStr(sum));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
