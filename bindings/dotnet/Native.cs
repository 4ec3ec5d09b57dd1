using System;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

[assembly: InternalsVisibleTo("TemplateTests")]

namespace Qelsorbx
{
    /// <summary>The library's exports and the types of its callbacks and streams.</summary>
    /// <remarks>Every export, callback and stream operation is stdcall on 32-bit Windows and
    /// cdecl elsewhere, which is what Winapi, the platform's default convention, stands for. The
    /// library is loaded by <see cref="NativeLoader"/> on first use and called through its
    /// exports' addresses.</remarks>
    internal static class Native
    {
        private const CallingConvention Convention = CallingConvention.Winapi;

        internal const byte SourceText = 0, SourceFile = 1, SourceStream = 2;
        internal const byte TargetMemory = 0, TargetFile = 1, TargetStream = 2;

        [UnmanagedFunctionPointer(Convention)]
        internal delegate void LookupProc(IntPtr context, IntPtr name, int nameLength);
        [UnmanagedFunctionPointer(Convention)]
        internal delegate void ResultProc(IntPtr context, IntPtr data, int dataLength);
        [UnmanagedFunctionPointer(Convention)]
        internal delegate int StreamReadProc(IntPtr self, IntPtr buffer, int count);
        [UnmanagedFunctionPointer(Convention)]
        internal delegate int StreamWriteProc(IntPtr self, IntPtr buffer, int count);
        [UnmanagedFunctionPointer(Convention)]
        internal delegate long StreamSeekProc(IntPtr self, long offset, int origin);

        /// <summary>TMergeStream: the host's object and its three operations (zero for one the
        /// stream lacks).</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct MergeStream
        {
            public IntPtr Self, Read, Write, Seek;
        }

        // The exports' types, each named as its export.
        [UnmanagedFunctionPointer(Convention)]
        private delegate int ClearVarsRT();
        [UnmanagedFunctionPointer(Convention)]
        private delegate int SetVarsRT(byte[] name, int nameLen, byte[] value, int valueLen);
        [UnmanagedFunctionPointer(Convention)]
        private delegate int LookupAnswerRT(byte[] answer, int answerLen);
        [UnmanagedFunctionPointer(Convention)]
        private delegate int LastErrorRT(out IntPtr message, out int messageLen);
        [UnmanagedFunctionPointer(Convention)]
        private delegate void AbortMergeRT(byte[] message, int messageLen);
        [UnmanagedFunctionPointer(Convention)]
        private delegate int MergeRT(byte sourceKind, byte targetKind,
            byte[] startDelim, int startDelimLen, byte[] endDelim, int endDelimLen,
            byte[] sourceText, int sourceTextLen, byte[] sourceFile, int sourceFileLen,
            byte[] targetFile, int targetFileLen, IntPtr sourceStream, IntPtr targetStream,
            IntPtr context, IntPtr onProgress, IntPtr onLookup, IntPtr onResult);

        private static readonly string[] ExportNames = new[] { typeof(ClearVarsRT),
            typeof(SetVarsRT), typeof(LookupAnswerRT), typeof(LastErrorRT), typeof(AbortMergeRT),
            typeof(MergeRT) }.Select(type => type.Name).ToArray();

        private sealed class Exports
        {
            public readonly string Path;
            public readonly ClearVarsRT ClearVars;
            public readonly SetVarsRT SetVars;
            public readonly LookupAnswerRT LookupAnswer;
            public readonly LastErrorRT LastError;
            public readonly AbortMergeRT AbortMerge;
            public readonly MergeRT Merge;

            public Exports(NativeLoader.Loaded library)
            {
                Path = library.Path;
                ClearVars = library.Export<ClearVarsRT>();
                SetVars = library.Export<SetVarsRT>();
                LookupAnswer = library.Export<LookupAnswerRT>();
                LastError = library.Export<LastErrorRT>();
                AbortMerge = library.Export<AbortMergeRT>();
                Merge = library.Export<MergeRT>();
            }
        }

        private static readonly object LoadLock = new object();
        private static volatile Exports FLibrary;

        /// <summary>The library, loaded on first use. A load that failed is tried again on the
        /// next call, so that a host may put the library in place and carry on.</summary>
        private static Exports Library
        {
            get
            {
                Exports library = FLibrary;
                if (library != null) return library;
                lock (LoadLock)
                {
                    if (FLibrary == null)
                        FLibrary = new Exports(NativeLoader.Load(NativeLoader.Candidates(), ExportNames));
                    return FLibrary;
                }
            }
        }

        /// <summary>The library's path, or its bare name where the system's loader found it.</summary>
        public static string LibraryPath { get { return Library.Path; } }

        public static int ClearVars() { return Library.ClearVars(); }
        public static int SetVars(byte[] name, byte[] value) { return Library.SetVars(name, Length(name), value, Length(value)); }
        public static int LookupAnswer(byte[] answer) { return Library.LookupAnswer(answer, Length(answer)); }
        public static int LastError(out IntPtr message, out int messageLength) { return Library.LastError(out message, out messageLength); }
        public static void AbortMerge(byte[] message) { Library.AbortMerge(message, Length(message)); }

        /// <summary>MergeRT without progress. The callbacks and the streams' operations are
        /// addresses of delegates that the caller keeps alive.</summary>
        public static int Merge(byte sourceKind, byte targetKind, byte[] start, byte[] end,
            byte[] text, byte[] sourceFile, byte[] targetFile, IntPtr sourceStream,
            IntPtr targetStream, IntPtr context, IntPtr onLookup, IntPtr onResult)
        {
            return Library.Merge(sourceKind, targetKind, start, Length(start), end, Length(end),
                text, Length(text), sourceFile, Length(sourceFile), targetFile, Length(targetFile),
                sourceStream, targetStream, context, IntPtr.Zero, onLookup, onResult);
        }

        private static int Length(byte[] bytes)
        {
            return bytes == null ? 0 : bytes.Length;
        }
    }
}
