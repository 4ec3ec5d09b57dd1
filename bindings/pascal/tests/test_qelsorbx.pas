{ The Pascal unit against the built library: every function, each callback type, and a host
  stream in each direction, so that a wrong declaration (a kind, a length, Seek's 64-bit offset,
  a calling convention) shows as a wrong result.
  Usage: test_qelsorbx FOLDER (a writable folder for the file merge) }
program test_qelsorbx;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  SysUtils, qelsorbx;

const
  TheContext = TMergeContext($7EADBEEF);

var
  Passed, Failed: Integer;
  Result_, Asked, Progress: AnsiString;
  ContextSeen: TMergeContext;

procedure Check(Ok: Boolean; const What: string);
begin
  if Ok then
    Inc(Passed)
  else
  begin
    Inc(Failed);
    WriteLn('FAILED: ', What);
  end;
end;

procedure CheckText(const Got, Expected: AnsiString; const What: string);
begin
  Check(Got = Expected, What + ': got "' + string(Got) + '", expected "' + string(Expected) + '"');
end;

function LastMessage: AnsiString;
var
  Text: PAnsiChar;
  Len: Int32;
begin
  LastErrorRT(@Text, @Len);
  SetString(Result, Text, Len);
end;

procedure OnProgress(Context: TMergeContext; Percent: Int32);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
begin
  Progress := Progress + AnsiString(IntToStr(Percent)) + ' ';
end;

procedure OnLookup(Context: TMergeContext; Name: PAnsiChar; NameLen: Int32);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  Field: AnsiString;
begin
  ContextSeen := Context;
  SetString(Field, Name, NameLen);
  Asked := Asked + Field + ';';
  if Field = 'stop' then
    AbortMergeRT('stopped by the host', 19)
  else if Field = 'date' then
    LookupAnswerRT('22 December', 11);
end;

procedure OnResult(Context: TMergeContext; Data: PAnsiChar; DataLen: Int32);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
begin
  SetString(Result_, Data, DataLen);
end;

function MergeText(const Template, StartDelim, EndDelim: AnsiString): TMergeStatus;
begin
  Result_ := '';
  Asked := '';
  Progress := '';
  Result := MergeRT(srcText, dstMemory, PAnsiChar(StartDelim), Length(StartDelim),
    PAnsiChar(EndDelim), Length(EndDelim), PAnsiChar(Template), Length(Template), nil, 0, nil, 0,
    nil, nil, TheContext, OnProgress, OnLookup, OnResult);
end;

{ Host streams over AnsiStrings: the input reads from a text and seeks in it, the output appends. }
type
  TTextStream = record
    Text: AnsiString;
    Position: Int64;
  end;
  PTextStream = ^TTextStream;

function TextRead(Self: Pointer; Buffer: Pointer; Count: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  S: PTextStream;
begin
  S := PTextStream(Self);
  Result := Length(S.Text) - S.Position;
  if Result > Count then Result := Count;
  if Result > 0 then
    Move(S.Text[S.Position + 1], Buffer^, Result);
  Inc(S.Position, Result);
end;

function TextWrite(Self: Pointer; Buffer: Pointer; Count: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  S: PTextStream;
  Old: Integer;
begin
  S := PTextStream(Self);
  Old := Length(S.Text);
  SetLength(S.Text, Old + Count);
  if Count > 0 then
    Move(Buffer^, S.Text[Old + 1], Count);
  Result := Count;
end;

function TextSeek(Self: Pointer; Offset: Int64; Origin: Int32): Int64;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  S: PTextStream;
begin
  S := PTextStream(Self);
  case Origin of
    0: S.Position := Offset;
    1: S.Position := S.Position + Offset;
    2: S.Position := Length(S.Text) + Offset;
  end;
  Result := S.Position;
end;

procedure TestTextMerges;
begin
  Check(ClearVarsRT = msOk, 'ClearVarsRT');
  Check(SetVarsRT('Name', 4, 'A', 1) = msOk, 'SetVarsRT');
  Check(SetVarsRT('NAME', 4, 'Ann'#0'e', 5) = msOk, 'SetVarsRT again');
  Check(MergeText('Dear <<name>>, <<date>>|<<x>>', '<<', '>>') = msOk, 'MergeRT: ' + string(LastMessage));
  CheckText(Result_, 'Dear Ann'#0'e, 22 December|22 December', 'merged text');
  CheckText(Asked, 'date;x;', 'names asked');
  CheckText(Progress, '0 45 79 100 ', 'progress');
  Check(ContextSeen = TheContext, 'the context reaches the callback');
  CheckText(LastMessage, '', 'message after a success');

  Check(MergeText('[date] [stop] [date]', '[', ']') = msAborted, 'AbortMergeRT stops the merge');
  CheckText(Asked, 'date;stop;', 'names asked before the abort');
  CheckText(LastMessage, 'stopped by the host', 'the abort''s message');
end;

procedure TestFiles(const Folder: AnsiString);
var
  Source, Target, Missing: AnsiString;
  F: TextFile;
  Line: string;
begin
  Source := Folder + '/pascal-template.txt';
  Target := Folder + '/pascal-output.txt';
  AssignFile(F, string(Source));
  Rewrite(F);
  Write(F, 'Hello <<name>>!');
  CloseFile(F);
  Check(MergeRT(srcFile, dstFile, '<<', 2, '>>', 2, nil, 0, PAnsiChar(Source), Length(Source),
    PAnsiChar(Target), Length(Target), nil, nil, 0, nil, nil, nil) = msOk,
    'file to file: ' + string(LastMessage));
  AssignFile(F, string(Target));
  Reset(F);
  ReadLn(F, Line);
  CloseFile(F);
  CheckText(AnsiString(Line), 'Hello Ann'#0'e!', 'merged file');

  Missing := Folder + '/missing.txt';
  Check(MergeRT(srcFile, dstMemory, '<<', 2, '>>', 2, nil, 0, PAnsiChar(Missing),
    Length(Missing), nil, 0, nil, nil, 0, nil, nil, nil) = msMissingFile, 'missing file');
  Check(LastErrorRT(nil, nil) = msMissingFile, 'LastErrorRT tells the status');
  CheckText(LastMessage, 'Unable to merge data because the file "' + Missing + '" does not exist.',
    'missing file''s message');
  Check(MergeRT(7, dstMemory, nil, 0, nil, 0, nil, 0, nil, 0, nil, 0, nil, nil, 0, nil, nil, nil)
    = msBadArgument, 'a kind out of range');
end;

procedure TestStreams;
var
  Input, Output: TTextStream;
  Source, Target: TMergeStream;
  Big: AnsiString;
begin
  { Past the library's 64 KiB pieces, so that it seeks back within what it read. }
  Big := StringOfChar(AnsiChar('.'), 70000);
  Input.Text := 'skip|<<name>>' + Big + '<<date>>';
  Input.Position := 5;
  Output.Text := 'kept:';
  Source.Self := @Input;
  Source.Read := TextRead;
  Source.Write := nil;
  Source.Seek := TextSeek;
  Target.Self := @Output;
  Target.Read := nil;
  Target.Write := TextWrite;
  Target.Seek := nil;
  Check(MergeRT(srcStream, dstStream, '<<', 2, '>>', 2, nil, 0, nil, 0, nil, 0, @Source, @Target,
    TheContext, nil, OnLookup, nil) = msOk, 'stream to stream: ' + string(LastMessage));
  CheckText(Output.Text, 'kept:Ann'#0'e' + Big + '22 December', 'merged stream');
end;

begin
  Passed := 0;
  Failed := 0;
  TestTextMerges;
  TestFiles(AnsiString(ParamStr(1)));
  TestStreams;
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then
    Halt(1);
end.
