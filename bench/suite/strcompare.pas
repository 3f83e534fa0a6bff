// String comparison: pseudo-random words sorted by insertion, then the
// neighbours compared for equality. ParamStr(1): the number of words.
var
  words: array of string;

function NewWord(var seed: Integer): string;
var len, k: Integer;
begin
  seed := (seed * 75 + 74) mod 65537;
  len := seed mod 6 + 2;
  Result := '';
  for k := 1 to len do
  begin
    seed := (seed * 75 + 74) mod 65537;
    Result := Result + Chr(Ord('a') + seed mod 8);
  end;
end;

procedure Run(n: Integer);
var i, j, seed, same, below: Integer; key: string;
begin
  SetArrayLength(words, n);
  seed := 3;
  for i := 0 to n - 1 do words[i] := NewWord(seed);
  below := 0;
  for i := 1 to n - 1 do
  begin
    key := words[i];
    j := i - 1;
    while j >= 0 do
    begin
      if words[j] <= key then break;
      words[j + 1] := words[j];
      j := j - 1;
    end;
    words[j + 1] := key;
    if key < 'd' then below := below + 1;
  end;
  same := 0;
  for i := 1 to n - 1 do
    if words[i] = words[i - 1] then same := same + 1;
  Writeln('first ' + words[0] + ' last ' + words[n - 1]);
  Writeln('middle ' + words[n div 2] + ' same ' + IntToStr(same) + ' below ' + IntToStr(below));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
