using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Qelsorbx
{
    /// <summary>Merges values into text templates with the qelsorbx library.</summary>
    /// <remarks>
    /// A field is a start delimiter, a name and an end delimiter ("&lt;&lt;name&gt;&gt;" by
    /// default); each is replaced by the value of the variable of that name, matched without
    /// regard to letter case. The library keeps one variable table for the whole process: given
    /// <c>variables</c>, a merge empties it and fills it from them first; given null, it merges
    /// with the table as it stands. Strings cross as bytes of one encoding, UTF-8 unless an
    /// overload is given another (the ANSI code page for the Windows library's file names and
    /// ANSI templates). Calls are serialised by one lock, so threads may share the class.
    /// </remarks>
    public static class Template
    {
        private static readonly object Sync = new object();
        private static readonly Encoding Utf8 = new UTF8Encoding(false);

        /// <summary>Merges <paramref name="template"/> in memory and returns the result.</summary>
        /// <param name="lookup">Answers a field whose name the table lacks; null is no answer, and
        /// the field then takes the most recent answer given, or nothing. An exception it throws
        /// stops the merge and is thrown again from here.</param>
        /// <exception cref="MergeException">The library failed.</exception>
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
            if (status == MergeStatus.Ok) return;
            IntPtr message;
            int length;
            Native.LastError(out message, out length);
            throw new MergeException(status, encoding.GetString(Copy(message, length)));
        }

        private static byte[] Copy(IntPtr data, int length)
        {
            var bytes = new byte[Math.Max(length, 0)];
            if (bytes.Length > 0) Marshal.Copy(data, bytes, 0, bytes.Length);
            return bytes;
        }

        /// <summary>One call of MergeRT: its callbacks, and the first exception one of them
        /// threw, which aborts the merge and is thrown again once MergeRT has returned. No
        /// exception may travel into the library.</summary>
        private sealed class Call
        {
            private readonly Encoding FEncoding;
            private readonly Func<string, string> FLookup;
            private Exception FError;

            public Call(Encoding encoding, Func<string, string> lookup)
            {
                if (encoding == null) throw new ArgumentNullException("encoding");
                FEncoding = encoding;
                FLookup = lookup;
                Result = new byte[0];
            }

            public byte[] Result { get; private set; }

            public void Run(byte sourceKind, byte targetKind, string start, string end,
                byte[] text, byte[] sourceFile, byte[] targetFile)
            {
                if (start == null) throw new ArgumentNullException("start");
                if (end == null) throw new ArgumentNullException("end");
                int status = Native.Merge(sourceKind, targetKind, FEncoding.GetBytes(start),
                    FEncoding.GetBytes(end), text, sourceFile, targetFile,
                    FLookup == null ? null : new Native.LookupProc(OnLookup), OnResult);
                if (FError != null) ExceptionDispatchInfo.Capture(FError).Throw();
                Check(status, FEncoding);
            }

            private void OnLookup(IntPtr context, IntPtr name, int nameLength)
            {
                if (FError != null) return;
                try
                {
                    string answer = FLookup(FEncoding.GetString(Copy(name, nameLength)));
                    if (answer != null) Check(Native.LookupAnswer(FEncoding.GetBytes(answer)), FEncoding);
                }
                catch (Exception error)
                {
                    Abort(error);
                }
            }

            private void Abort(Exception error)
            {
                FError = error;
                Native.AbortMerge(Utf8.GetBytes(error.GetType().Name + ": " + error.Message));
            }

            private void OnResult(IntPtr context, IntPtr data, int dataLength)
            {
                try
                {
                    Result = Copy(data, dataLength);
                }
                catch (Exception error)
                {
                    Abort(error);
                }
            }
        }
    }
}
