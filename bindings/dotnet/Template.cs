using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Qelsorbx
{
    /// <summary>Merges values into text templates with the qelsorbx library.</summary>
    /// <remarks>
    /// A field is a start delimiter, a name and an end delimiter ("&lt;&lt;name&gt;&gt;" by
    /// default); each is replaced by the value of the variable of that name, matched without
    /// regard to letter case; a field whose name the table lacks and that no lookup answers is
    /// removed. The library keeps one variable table for the whole process: given
    /// <c>variables</c>, a merge empties it and fills it from them first; given null, it merges
    /// with the table as it stands. Strings cross as bytes of one encoding, UTF-8 unless an
    /// overload is given another (the ANSI code page for the Windows library's file names and
    /// ANSI templates). Calls are serialised by one lock, so threads may share the class. The
    /// library is loaded on the first call (see <see cref="LibraryPath"/>).
    /// </remarks>
    public static class Template
    {
        private static readonly object Sync = new object();
        private static readonly Encoding Utf8 = new UTF8Encoding(false);

        /// <summary>Merges <paramref name="template"/> in memory and returns the result.</summary>
        /// <param name="lookup">Answers a field whose name the table lacks; null is no value, and
        /// the field is removed, as it is without a lookup. An exception it throws stops the
        /// merge, which fails with a <see cref="MergeException"/> (status
        /// <see cref="MergeStatus.Aborted"/>) that holds it as its InnerException.</param>
        /// <exception cref="MergeException">The library failed, or the lookup threw.</exception>
        /// <exception cref="DllNotFoundException">No library loads; the message names every
        /// place tried.</exception>
        public static string Merge(string template, IDictionary<string, string> variables,
            string start = "<<", string end = ">>", Func<string, string> lookup = null)
        {
            return Merge(template, variables, Utf8, start, end, lookup);
        }

        /// <summary>Merges <paramref name="template"/> in memory, every string taken as bytes of
        /// <paramref name="encoding"/>.</summary>
        public static string Merge(string template, IDictionary<string, string> variables,
            Encoding encoding, string start = "<<", string end = ">>",
            Func<string, string> lookup = null)
        {
            if (template == null) throw new ArgumentNullException("template");
            var call = new Call(encoding, lookup);
            byte[] text = encoding.GetBytes(template);
            lock (Sync)
            {
                Fill(variables, encoding);
                call.Run(Native.SourceText, Native.TargetMemory, start, end, text, null, null);
            }
            return encoding.GetString(call.Result);
        }

        /// <summary>Merges the file <paramref name="source"/> into the file
        /// <paramref name="target"/>, which it creates or replaces. On failure the target keeps
        /// what was written before it.</summary>
        /// <exception cref="MergeException">The library failed: a missing source
        /// (<see cref="MergeStatus.MissingFile"/>), a file another merge holds
        /// (<see cref="MergeStatus.FileOpen"/>), and so on.</exception>
        public static void MergeFile(string source, string target,
            IDictionary<string, string> variables, string start = "<<", string end = ">>")
        {
            MergeFile(source, target, variables, Utf8, start, end);
        }

        /// <summary>Merges one file into another; the file names and the variables are taken as
        /// bytes of <paramref name="encoding"/>.</summary>
        public static void MergeFile(string source, string target,
            IDictionary<string, string> variables, Encoding encoding, string start = "<<",
            string end = ">>")
        {
            if (source == null) throw new ArgumentNullException("source");
            if (target == null) throw new ArgumentNullException("target");
            var call = new Call(encoding, null);
            lock (Sync)
            {
                Fill(variables, encoding);
                call.Run(Native.SourceFile, Native.TargetFile, start, end, null,
                    encoding.GetBytes(source), encoding.GetBytes(target));
            }
        }

        /// <summary>Merges <paramref name="source"/>, from its position to its end, into
        /// <paramref name="target"/> from its position on. A source that cannot seek (a pipe, a
        /// network stream) is read once, front to back. Both are left open where the merge
        /// leaves them; the target is not flushed.</summary>
        /// <param name="lookup">As for a merge in memory.</param>
        /// <exception cref="MergeException">The library failed, or a stream or the lookup
        /// threw: the merge then fails with status <see cref="MergeStatus.Aborted"/> and the
        /// exception as InnerException. The target keeps what was written before.</exception>
        public static void Merge(Stream source, Stream target, IDictionary<string, string> variables,
            string start = "<<", string end = ">>", Func<string, string> lookup = null)
        {
            Merge(source, target, variables, Utf8, start, end, lookup);
        }

        /// <summary>Merges one stream into another, the variables, delimiters and names taken as
        /// bytes of <paramref name="encoding"/>; the streams' bytes are copied as they are.</summary>
        public static void Merge(Stream source, Stream target, IDictionary<string, string> variables,
            Encoding encoding, string start = "<<", string end = ">>",
            Func<string, string> lookup = null)
        {
            if (source == null) throw new ArgumentNullException("source");
            if (target == null) throw new ArgumentNullException("target");
            if (!source.CanRead) throw new ArgumentException("the source cannot be read", "source");
            if (!target.CanWrite) throw new ArgumentException("the target cannot be written", "target");
            var call = new Call(encoding, lookup);
            lock (Sync)
            {
                Fill(variables, encoding);
                call.Run(Native.SourceStream, Native.TargetStream, start, end, null, null, null,
                    source, target);
            }
        }

        /// <summary>The full path of the library file the binding calls, loading it if no call
        /// has yet: QELSORBX_LIBRARY when it is set; else on Windows x64\qelsorbx.dll or
        /// x86\qelsorbx.dll beside this assembly, by the process's bitness; else
        /// libqelsorbx.so.0 beside this assembly, in /usr/lib/TRIPLET (where the Debian package
        /// puts it), /usr/lib or /usr/local/lib; last the bare name, found by the system's
        /// loader, which is then what this gives.</summary>
        /// <exception cref="DllNotFoundException">None of them loads; the message names each
        /// and why, and how to install the library.</exception>
        public static string LibraryPath
        {
            get { return Native.LibraryPath; }
        }

        private static void Fill(IDictionary<string, string> variables, Encoding encoding)
        {
            if (variables == null) return;
            // Every pair is encoded before the table is touched, so a bad one leaves it as it was.
            var pairs = new List<KeyValuePair<byte[], byte[]>>(variables.Count);
            foreach (KeyValuePair<string, string> pair in variables)
            {
                if (pair.Value == null)
                    throw new ArgumentException("the variable " + pair.Key + " has no value", "variables");
                pairs.Add(new KeyValuePair<byte[], byte[]>(encoding.GetBytes(pair.Key),
                    encoding.GetBytes(pair.Value)));
            }
            Check(Native.ClearVars(), encoding);
            foreach (KeyValuePair<byte[], byte[]> pair in pairs)
                Check(Native.SetVars(pair.Key, pair.Value), encoding);
        }

        private static void Check(int status, Encoding encoding)
        {
            if (status == (int)MergeStatus.Ok) return;
            IntPtr message;
            int length;
            Native.LastError(out message, out length);
            throw new MergeException((MergeStatus)status, encoding.GetString(Copy(message, length)));
        }

        private static byte[] Copy(IntPtr data, int length)
        {
            var bytes = new byte[Math.Max(length, 0)];
            if (bytes.Length > 0) Marshal.Copy(data, bytes, 0, bytes.Length);
            return bytes;
        }

        /// <summary>One call of MergeRT: its callbacks and stream operations, and the first
        /// exception one of them threw, which aborts the merge and comes out of it inside a
        /// <see cref="MergeException"/>. No exception may travel into the library.</summary>
        private sealed class Call
        {
            private readonly Encoding FEncoding;
            private readonly Func<string, string> FLookup;
            private Stream FSource, FTarget;
            private byte[] FReadBuffer, FWriteBuffer;
            private Exception FError;
            private string FErrorMessage;

            public Call(Encoding encoding, Func<string, string> lookup)
            {
                if (encoding == null) throw new ArgumentNullException("encoding");
                FEncoding = encoding;
                FLookup = lookup;
                Result = new byte[0];
            }

            public byte[] Result { get; private set; }

            // The callbacks and stream operations that the library calls, one delegate each for
            // the process, since the run-time makes a native entry for every delegate it hands
            // out, which would cost more than a small merge. Each finds its Call by the merge's
            // context or the stream's Self, a handle of it.
            private static readonly Native.LookupProc LookupEntry =
                (context, name, length) => Of(context).OnLookup(name, length);
            private static readonly Native.ResultProc ResultEntry =
                (context, data, length) => Of(context).OnResult(data, length);
            private static readonly Native.StreamReadProc ReadEntry =
                (self, buffer, count) => Of(self).OnRead(buffer, count);
            private static readonly Native.StreamWriteProc WriteEntry =
                (self, buffer, count) => Of(self).OnWrite(buffer, count);
            private static readonly Native.StreamSeekProc SeekEntry =
                (self, offset, origin) => Of(self).OnSeek(offset, origin);
            private static readonly IntPtr LookupAddress = Marshal.GetFunctionPointerForDelegate(LookupEntry),
                ResultAddress = Marshal.GetFunctionPointerForDelegate(ResultEntry),
                ReadAddress = Marshal.GetFunctionPointerForDelegate(ReadEntry),
                WriteAddress = Marshal.GetFunctionPointerForDelegate(WriteEntry),
                SeekAddress = Marshal.GetFunctionPointerForDelegate(SeekEntry);

            private static Call Of(IntPtr handle)
            {
                return (Call)GCHandle.FromIntPtr(handle).Target;
            }

            public void Run(byte sourceKind, byte targetKind, string start, string end,
                byte[] text, byte[] sourceFile, byte[] targetFile, Stream source = null,
                Stream target = null)
            {
                if (start == null) throw new ArgumentNullException("start");
                if (end == null) throw new ArgumentNullException("end");
                FSource = source;
                FTarget = target;
                GCHandle self = GCHandle.Alloc(this);
                IntPtr sourceStream = IntPtr.Zero, targetStream = IntPtr.Zero;
                int status;
                try
                {
                    IntPtr context = GCHandle.ToIntPtr(self);
                    if (source != null)
                        sourceStream = Block(new Native.MergeStream
                        {
                            Self = context,
                            Read = ReadAddress,
                            Seek = source.CanSeek ? SeekAddress : IntPtr.Zero
                        });
                    if (target != null)
                        targetStream = Block(new Native.MergeStream { Self = context, Write = WriteAddress });
                    status = Native.Merge(sourceKind, targetKind, FEncoding.GetBytes(start),
                        FEncoding.GetBytes(end), text, sourceFile, targetFile, sourceStream,
                        targetStream, context, LookupAddress, ResultAddress);
                }
                finally
                {
                    Marshal.FreeHGlobal(sourceStream);
                    Marshal.FreeHGlobal(targetStream);
                    self.Free();
                }
                if (FError != null) throw new MergeException(MergeStatus.Aborted, FErrorMessage, FError);
                Check(status, FEncoding);
            }

            private static IntPtr Block(Native.MergeStream stream)
            {
                IntPtr block = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(Native.MergeStream)));
                Marshal.StructureToPtr(stream, block, false);
                return block;
            }

            /// <summary>Runs the host's code of one callback or stream operation. Its exception
            /// stops the merge, and after one nothing more of the host's code runs;
            /// <paramref name="failed"/> is then what the operation returns.</summary>
            private T Guarded<T>(Func<T> body, T failed)
            {
                if (FError != null) return failed;
                try
                {
                    return body();
                }
                catch (Exception error)
                {
                    FError = error;
                    FErrorMessage = error.GetType().Name + ": " + error.Message;
                    Native.AbortMerge(Utf8.GetBytes(FErrorMessage));
                    return failed;
                }
            }

            // Every field the table lacks is answered, empty when the host has no value, since
            // the library would give an unanswered one the most recent answer of any field.
            private void OnLookup(IntPtr name, int nameLength)
            {
                Guarded(() =>
                {
                    string answer = FLookup == null ? null
                        : FLookup(FEncoding.GetString(Copy(name, nameLength)));
                    Check(Native.LookupAnswer(answer == null ? null : FEncoding.GetBytes(answer)),
                        FEncoding);
                    return true;
                }, false);
            }

            private void OnResult(IntPtr data, int dataLength)
            {
                Guarded(() => Result = Copy(data, dataLength), null);
            }

            // The library takes a short read for the end of the input, so a stream that delivers
            // less than asked before its end (a pipe, a socket) is read until full or at its end.
            private int OnRead(IntPtr buffer, int count)
            {
                return Guarded(() =>
                {
                    if (FReadBuffer == null || FReadBuffer.Length < count) FReadBuffer = new byte[count];
                    int done = 0;
                    while (done < count)
                    {
                        int got = FSource.Read(FReadBuffer, done, count - done);
                        if (got <= 0) break;
                        done += got;
                    }
                    Marshal.Copy(FReadBuffer, 0, buffer, done);
                    return done;
                }, -1);
            }

            private int OnWrite(IntPtr buffer, int count)
            {
                return Guarded(() =>
                {
                    if (FWriteBuffer == null || FWriteBuffer.Length < count) FWriteBuffer = new byte[count];
                    Marshal.Copy(buffer, FWriteBuffer, 0, count);
                    FTarget.Write(FWriteBuffer, 0, count);
                    return count;
                }, -1);
            }

            private long OnSeek(long offset, int origin)
            {
                return Guarded(() => FSource.Seek(offset, (SeekOrigin)origin), -1L);
            }
        }
    }
}
