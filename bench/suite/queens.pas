// The N queens puzzle by backtracking: a recursive procedure that marks
// columns and diagonals in arrays of Boolean. ParamStr(1): the board's side
// (at most MaxN).
const
  MaxN = 16;

var
  columns: array[0..MaxN - 1] of Boolean;
  rising, falling: array[0..2 * MaxN - 2] of Boolean;
  n, solutions, placements: Integer;

procedure Place(row: Integer);
var c: Integer;
begin
  if row = n then
  begin
    solutions := solutions + 1;
    exit;
  end;
  for c := 0 to n - 1 do
    if not columns[c] and not rising[row + c] and not falling[row - c + n - 1] then
    begin
      columns[c] := True;
      rising[row + c] := True;
      falling[row - c + n - 1] := True;
      placements := placements + 1;
      Place(row + 1);
      columns[c] := False;
      rising[row + c] := False;
      falling[row - c + n - 1] := False;
    end;
end;

var
  i: Integer;

begin
  n := StrToInt(ParamStr(1));
  for i := 0 to MaxN - 1 do columns[i] := False;
  for i := 0 to 2 * MaxN - 2 do
  begin
    rising[i] := False;
    falling[i] := False;
  end;
  solutions := 0;
  placements := 0;
  Place(0);
  Writeln('solutions ' + IntToStr(solutions) + ' placements ' + IntToStr(placements));
end.
