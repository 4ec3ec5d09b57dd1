{ qelsorbx: merges values into text templates. The declarations of include/qelsorbx.h, one to
  one, for Delphi and Free Pascal hosts.

  Strings cross as counted strings: a PAnsiChar and an Int32 length in bytes; a length of zero or
  less is the empty string (the pointer may then be nil). Pass an AnsiString S as
  PAnsiChar(S), Length(S). Strings handed to callbacks are zero-terminated, never nil, and valid
  until the callback returns: copy them (SetString) before it does.

  Every function, callback and stream operation is stdcall on Windows and cdecl elsewhere. A
  callback must not let an exception out: catch it and call AbortMergeRT with its message. }
unit qelsorbx;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  QelsorbxLibrary = 'qelsorbx.dll';
{$ELSE}
  {$IFDEF FPC}
  QelsorbxLibrary = 'qelsorbx';          { linked as -lqelsorbx: libqelsorbx.so }
  {$ELSE}
  QelsorbxLibrary = 'libqelsorbx.so.0';
  {$ENDIF}
{$ENDIF}

  srcText = 0;        { the template is SourceText }
  srcFile = 1;        { the template is the file named by SourceFile }
  srcStream = 2;      { the template is SourceStream, read from its current position to its end }

  dstMemory = 0;      { the merged text is handed to OnResult at the end }
  dstFile = 1;        { the merged text replaces the content of the file named by TargetFile }
  dstStream = 2;      { the merged text is written to TargetStream from its current position on }

  msOk = 0;
  msMissingFile = 1;  { srcFile names no regular file }
  msFileOpen = 2;     { a file exists but cannot be opened (or another holds it) }
  msFileCreate = 3;   { the output file cannot be created }
  msStreamRead = 4;   { a read delivered fewer bytes than asked }
  msStreamWrite = 5;  { a write took fewer bytes than asked }
  msOutOfMemory = 6;  { memory ran out, or a memory output would pass 2,147,483,647 bytes }
  msAborted = 7;      { the host's code (a callback or a stream operation) called AbortMergeRT,
                        or threw a C++ exception; a Pascal exception must not leave it }
  msBadArgument = 8;  { a nil pointer with a positive length, a kind out of range, a nil stream }

type
{$IF NOT DECLARED(PInt32)}
  PInt32 = ^Int32;
{$IFEND}
{$IF NOT DECLARED(PPAnsiChar)}
  PPAnsiChar = ^PAnsiChar;
{$IFEND}

  TMergeSourceKind = Byte;     { srcText, srcFile, srcStream }
  TMergeTargetKind = Byte;     { dstMemory, dstFile, dstStream }
  TMergeContext = NativeInt;   { the host's value, handed unchanged to every callback }
  TMergeStatus = Int32;        { msOk ... msBadArgument }

  { Progress of a merge: Percent runs from 0 to 100 and never decreases; 100 is always the last
    report. May call AbortMergeRT. }
  TMergeProgressProc = procedure(Context: TMergeContext; Percent: Int32);
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

  { A field whose name the variable table lacks. The host answers with LookupAnswerRT before it
    returns; without an answer the field takes the most recent answer ever given, or nothing.
    May call AbortMergeRT. }
  TMergeLookupProc = procedure(Context: TMergeContext; Name: PAnsiChar; NameLen: Int32);
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

  { The whole merged text of a dstMemory merge, called exactly once at the end (also with
    DataLen 0). May call AbortMergeRT. }
  TMergeResultProc = procedure(Context: TMergeContext; Data: PAnsiChar; DataLen: Int32);
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

  { A host's stream object: the library drives it only through these three operations. Read
    returns the bytes read (fewer at the end, < 0 on failure); Write the bytes written (fewer or
    < 0 on failure); Seek, with Origin 0 = begin, 1 = current, 2 = end, the new position
    (< 0 on failure). An input that cannot seek (a pipe, a socket) leaves Seek nil: it is read
    from where it stands until a Read returns fewer bytes than asked. An output is never
    sought. }
  TMergeStreamRead = function(Self: Pointer; Buffer: Pointer; Count: Int32): Int32;
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
  TMergeStreamWrite = function(Self: Pointer; Buffer: Pointer; Count: Int32): Int32;
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
  TMergeStreamSeek = function(Self: Pointer; Offset: Int64; Origin: Int32): Int64;
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

  PMergeStream = ^TMergeStream;
  TMergeStream = record
    Self: Pointer;
    Read: TMergeStreamRead;
    Write: TMergeStreamWrite;
    Seek: TMergeStreamSeek;
  end;

{ Removes every variable. }
function ClearVarsRT: TMergeStatus;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QelsorbxLibrary;

{ Adds a variable, or replaces the value of the one whose name equals Name letter case aside (it
  keeps the spelling it was first set with). Names and values may be empty. }
function SetVarsRT(Name: PAnsiChar; NameLen: Int32; Value: PAnsiChar;
  ValueLen: Int32): TMergeStatus;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QelsorbxLibrary;

{ Leaves the answer to the current OnLookup call; it is kept until the next call, also from one
  merge to the next. }
function LookupAnswerRT(Answer: PAnsiChar; AnswerLen: Int32): TMergeStatus;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QelsorbxLibrary;

{ Runs one merge from the input chosen by SourceKind to the output chosen by TargetKind.
  Arguments the kinds do not use may be nil with length 0, and so may the callbacks. }
function MergeRT(SourceKind: TMergeSourceKind; TargetKind: TMergeTargetKind;
  StartDelim: PAnsiChar; StartDelimLen: Int32; EndDelim: PAnsiChar; EndDelimLen: Int32;
  SourceText: PAnsiChar; SourceTextLen: Int32; SourceFile: PAnsiChar; SourceFileLen: Int32;
  TargetFile: PAnsiChar; TargetFileLen: Int32;
  SourceStream: PMergeStream; TargetStream: PMergeStream;
  Context: TMergeContext; OnProgress: TMergeProgressProc; OnLookup: TMergeLookupProc;
  OnResult: TMergeResultProc): TMergeStatus;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QelsorbxLibrary;

{ Returns the status of the calling thread's most recent call other than this one and
  AbortMergeRT, and sets Message^ and MessageLen^ (either may be nil) to its message:
  zero-terminated, never nil, valid until that thread's next call; '' after a success. Calls of
  other threads change neither. }
function LastErrorRT(Message: PPAnsiChar; MessageLen: PInt32): TMergeStatus;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QelsorbxLibrary;

{ Called from inside a callback of MergeRT: the merge stops as soon as that callback returns, and
  MergeRT returns msAborted with Message as its message. Outside a merge it does nothing. }
procedure AbortMergeRT(Message: PAnsiChar; MessageLen: Int32);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QelsorbxLibrary;

implementation

end.
