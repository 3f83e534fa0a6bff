// Sets: characters of a pseudo-random text classified by membership in sets
// of Char, and the kinds each word holds gathered in a set of an
// enumeration, then compared. ParamStr(1): the length of the text.
type
  TKind = (kVowel, kConsonant, kDigit, kMark);
  TKinds = set of TKind;
  TChars = set of Char;

procedure Run(n: Integer);
var
  vowels, letters, digits, ends: TChars;
  kinds, all: TKinds;
  alphabet: string;
  ch: Char;
  i, seed, counted, plain, mixed, marked, words: Integer;
begin
  vowels := ['a', 'e', 'i', 'o', 'u'];
  letters := vowels + ['b', 'c', 'd', 'f', 'g', 'h', 'k', 'l', 'm', 'n', 'r', 's', 't'];
  digits := ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
  ends := [' ', '.'];
  all := [kVowel, kConsonant, kDigit, kMark];
  alphabet := 'abcdefghiklmnorstu0123456789 .,;!';
  seed := 1;
  counted := 0;
  plain := 0;
  mixed := 0;
  marked := 0;
  words := 0;
  kinds := [];
  for i := 1 to n do
  begin
    seed := (seed * 75 + 74) mod 65537;
    ch := alphabet[seed mod Length(alphabet) + 1];
    if ch in ends then
    begin
      words := words + 1;
      if kinds = [kVowel, kConsonant] then plain := plain + 1;
      if (kDigit in kinds) and ((kinds * [kVowel, kConsonant]) <> []) then mixed := mixed + 1;
      if kinds - [kMark] <> kinds then marked := marked + 1;
      if kinds = all then counted := counted + 1;
      kinds := [];
    end
    else if ch in vowels then kinds := kinds + [kVowel]
    else if ch in letters then kinds := kinds + [kConsonant]
    else if ch in digits then kinds := kinds + [kDigit]
    else kinds := kinds + [kMark];
  end;
  Writeln('words ' + IntToStr(words) + ' plain ' + IntToStr(plain));
  Writeln('mixed ' + IntToStr(mixed) + ' marked ' + IntToStr(marked) + ' all ' + IntToStr(counted));
end;

begin
  Run(StrToInt(ParamStr(1)));
end.
