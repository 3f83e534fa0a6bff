// Characters of a string read and written by index: a text shifted by a
// Caesar cipher round after round, letters counted with Ord, and a checksum.
// ParamStr(1): the number of rounds.
procedure Run(rounds: Integer);
var text: string; i, r, letters, sum: Integer; c: Char;
begin
  text := '';
  for i := 1 to 10 do text := text + 'The quick brown fox jumps over the lazy dog ' + IntToStr(i) + '. ';
  letters := 0;
  for r := 1 to rounds do
    for i := 1 to Length(text) do
    begin
      c := text[i];
      if (c >= 'a') and (c <= 'z') then
      begin
        text[i] := Chr((Ord(c) - Ord('a') + 3) mod 26 + Ord('a'));
        letters := letters + 1;
      end
      else if (c >= 'A') and (c <= 'Z') then
        text[i] := Chr((Ord(c) - Ord('A') + 1) mod 26 + Ord('A'));
    end;
  sum := 0;
  for i := 1 to Length(text) do sum := (sum * 31 + Ord(text[i])) mod 1000003;
  Writeln('letters ' + IntToStr(letters) + ' sum ' + IntToStr(sum));
  Writeln(Copy(text, 1, 44));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
