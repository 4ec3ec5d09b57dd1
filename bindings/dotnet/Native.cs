using System;
using System.Runtime.InteropServices;

namespace Qelsorbx
{
    internal delegate void LookupHandler(IntPtr context, IntPtr name, int nameLength);
    internal delegate void ResultHandler(IntPtr context, IntPtr data, int dataLength);

    /// <summary>The library's exports. Every export and callback is stdcall on 32-bit Windows and
    /// cdecl elsewhere; a calling convention is fixed when a declaration is compiled, so there is
    /// one set of declarations for each, and the process picks one at run time.</summary>
    internal abstract class Native
    {
        internal const string Library = "qelsorbx";

        internal const byte SourceText = 0, SourceFile = 1;
        internal const byte TargetMemory = 0, TargetFile = 1;

        internal static readonly Native Api =
            Environment.OSVersion.Platform == PlatformID.Win32NT && IntPtr.Size == 4
                ? (Native)new StdCallNative() : new CdeclNative();

        public abstract int ClearVars();
        public abstract int SetVars(byte[] name, byte[] value);
        public abstract int LookupAnswer(byte[] answer);
        public abstract int LastError(out IntPtr message, out int messageLength);
        public abstract void AbortMerge(byte[] message);

        /// <summary>MergeRT without host streams or progress. The callbacks are kept alive until
        /// it returns.</summary>
        public int Merge(byte sourceKind, byte targetKind, byte[] start, byte[] end, byte[] text,
            byte[] sourceFile, byte[] targetFile, LookupHandler onLookup, ResultHandler onResult)
        {
            Delegate lookup = onLookup == null ? null : Convert(onLookup);
            Delegate result = onResult == null ? null : Convert(onResult);
            int status = MergeRT(sourceKind, targetKind, start, Length(start), end, Length(end),
                text, Length(text), sourceFile, Length(sourceFile), targetFile, Length(targetFile),
                IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, Pointer(lookup), Pointer(result));
            GC.KeepAlive(lookup);
            GC.KeepAlive(result);
            return status;
        }

        /// <summary>The handler as a delegate of this calling convention.</summary>
        protected abstract Delegate Convert(LookupHandler handler);
        protected abstract Delegate Convert(ResultHandler handler);

        protected abstract int MergeRT(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, IntPtr onLookup, IntPtr onResult);

        private static IntPtr Pointer(Delegate callback)
        {
            return callback == null ? IntPtr.Zero : Marshal.GetFunctionPointerForDelegate(callback);
        }

        protected static int Length(byte[] bytes)
        {
            return bytes == null ? 0 : bytes.Length;
        }
    }

    internal sealed class CdeclNative : Native
    {
        private const CallingConvention Convention = CallingConvention.Cdecl;

        [UnmanagedFunctionPointer(Convention)]
        private delegate void Lookup(IntPtr context, IntPtr name, int nameLength);
        [UnmanagedFunctionPointer(Convention)]
        private delegate void Result(IntPtr context, IntPtr data, int dataLength);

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
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "MergeRT")]
        private static extern int Export(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, IntPtr onLookup, IntPtr onResult);

        public override int ClearVars() { return ClearVarsRT(); }
        public override int SetVars(byte[] name, byte[] value) { return SetVarsRT(name, Length(name), value, Length(value)); }
        public override int LookupAnswer(byte[] answer) { return LookupAnswerRT(answer, Length(answer)); }
        public override int LastError(out IntPtr message, out int messageLength) { return LastErrorRT(out message, out messageLength); }
        public override void AbortMerge(byte[] message) { AbortMergeRT(message, Length(message)); }
        protected override Delegate Convert(LookupHandler handler) { return new Lookup(handler); }
        protected override Delegate Convert(ResultHandler handler) { return new Result(handler); }

        protected override int MergeRT(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, IntPtr onLookup, IntPtr onResult)
        {
            return Export(sourceKind, targetKind, startDelim, startDelimLen, endDelim, endDelimLen,
                sourceText, sourceTextLen, sourceFile, sourceFileLen, targetFile, targetFileLen,
                sourceStream, targetStream, context, onProgress, onLookup, onResult);
        }
    }

    internal sealed class StdCallNative : Native
    {
        private const CallingConvention Convention = CallingConvention.StdCall;

        [UnmanagedFunctionPointer(Convention)]
        private delegate void Lookup(IntPtr context, IntPtr name, int nameLength);
        [UnmanagedFunctionPointer(Convention)]
        private delegate void Result(IntPtr context, IntPtr data, int dataLength);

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
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "MergeRT")]
        private static extern int Export(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, IntPtr onLookup, IntPtr onResult);

        public override int ClearVars() { return ClearVarsRT(); }
        public override int SetVars(byte[] name, byte[] value) { return SetVarsRT(name, Length(name), value, Length(value)); }
        public override int LookupAnswer(byte[] answer) { return LookupAnswerRT(answer, Length(answer)); }
        public override int LastError(out IntPtr message, out int messageLength) { return LastErrorRT(out message, out messageLength); }
        public override void AbortMerge(byte[] message) { AbortMergeRT(message, Length(message)); }
        protected override Delegate Convert(LookupHandler handler) { return new Lookup(handler); }
        protected override Delegate Convert(ResultHandler handler) { return new Result(handler); }

        protected override int MergeRT(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, IntPtr onLookup, IntPtr onResult)
        {
            return Export(sourceKind, targetKind, startDelim, startDelimLen, endDelim, endDelimLen,
                sourceText, sourceTextLen, sourceFile, sourceFileLen, targetFile, targetFileLen,
                sourceStream, targetStream, context, onProgress, onLookup, onResult);
        }
    }
}
