using System;
using System.Runtime.InteropServices;

namespace Qelsorbx
{
    /// <summary>The library's exports and the types of its callbacks.</summary>
    /// <remarks>Every export and callback is stdcall on 32-bit Windows and cdecl elsewhere, which
    /// is what Winapi, the platform's default convention, stands for.</remarks>
    internal static class Native
    {
        private const string Library = "qelsorbx";
        private const CallingConvention Convention = CallingConvention.Winapi;

        internal const byte SourceText = 0, SourceFile = 1;
        internal const byte TargetMemory = 0, TargetFile = 1;

        [UnmanagedFunctionPointer(Convention)]
        internal delegate void LookupProc(IntPtr context, IntPtr name, int nameLength);
        [UnmanagedFunctionPointer(Convention)]
        internal delegate void ResultProc(IntPtr context, IntPtr data, int dataLength);

        [DllImport(Library, CallingConvention = Convention)]
        private static extern int ClearVarsRT();
        [DllImport(Library, CallingConvention = Convention)]
        private static extern int SetVarsRT(byte[] name, int nameLen, byte[] value, int valueLen);
        [DllImport(Library, CallingConvention = Convention)]
        private static extern int LookupAnswerRT(byte[] answer, int answerLen);
        [DllImport(Library, CallingConvention = Convention)]
        private static extern int LastErrorRT(out IntPtr message, out int messageLen);
        [DllImport(Library, CallingConvention = Convention)]
        private static extern void AbortMergeRT(byte[] message, int messageLen);
        [DllImport(Library, CallingConvention = Convention)]
        private static extern int MergeRT(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, LookupProc onLookup, ResultProc onResult);

        public static int ClearVars() { return ClearVarsRT(); }
        public static int SetVars(byte[] name, byte[] value) { return SetVarsRT(name, Length(name), value, Length(value)); }
        public static int LookupAnswer(byte[] answer) { return LookupAnswerRT(answer, Length(answer)); }
        public static int LastError(out IntPtr message, out int messageLength) { return LastErrorRT(out message, out messageLength); }
        public static void AbortMerge(byte[] message) { AbortMergeRT(message, Length(message)); }

        /// <summary>MergeRT without host streams or progress. The callbacks are kept alive until
        /// it returns.</summary>
        public static int Merge(byte sourceKind, byte targetKind, byte[] start, byte[] end,
            byte[] text, byte[] sourceFile, byte[] targetFile, LookupProc onLookup,
            ResultProc onResult)
        {
            int status = MergeRT(sourceKind, targetKind, start, Length(start), end, Length(end),
                text, Length(text), sourceFile, Length(sourceFile), targetFile, Length(targetFile),
                IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, onLookup, onResult);
            GC.KeepAlive(onLookup);
            GC.KeepAlive(onResult);
            return status;
        }

        private static int Length(byte[] bytes)
        {
            return bytes == null ? 0 : bytes.Length;
        }
    }
}
