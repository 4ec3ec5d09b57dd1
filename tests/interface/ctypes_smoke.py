"""A Python host through ctypes: loads the library, merges text into memory with callbacks.

Usage: ctypes_smoke.py <library>
"""
import ctypes
import sys

PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_ssize_t, ctypes.c_int32)
LOOKUP = ctypes.CFUNCTYPE(None, ctypes.c_ssize_t, ctypes.POINTER(ctypes.c_char), ctypes.c_int32)
RESULT = ctypes.CFUNCTYPE(None, ctypes.c_ssize_t, ctypes.POINTER(ctypes.c_char), ctypes.c_int32)


def main(path):
    lib = ctypes.CDLL(path)
    lib.SetVarsRT.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32]
    lib.LookupAnswerRT.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    lib.LastErrorRT.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_int32)]
    lib.MergeRT.argtypes = [
        ctypes.c_uint8, ctypes.c_uint8,
        ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
        ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
        ctypes.c_char_p, ctypes.c_int32,
        ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_ssize_t, PROGRESS, LOOKUP, RESULT,
    ]

    progress, asked, results = [], [], []

    def on_lookup(context, name, length):
        asked.append((context, name[:length]))
        lib.LookupAnswerRT(b"Smith", 5)

    callbacks = (
        PROGRESS(lambda context, percent: progress.append(percent)),
        LOOKUP(on_lookup),
        RESULT(lambda context, data, length: results.append((context, data[:length]))),
    )
    assert lib.SetVarsRT(b"name", 4, b"Ann", 3) == 0
    text = b"Dear <<name>> <<Surname>>,"
    status = lib.MergeRT(0, 0, b"<<", 2, b">>", 2, text, len(text), None, 0, None, 0,
                         None, None, 42, *callbacks)
    assert status == 0, status
    assert results == [(42, b"Dear Ann Smith,")], results
    assert asked == [(42, b"Surname")], asked
    assert progress[0] == 0 and progress[-1] == 100, progress

    status = lib.MergeRT(1, 0, b"<<", 2, b">>", 2, None, 0, b"missing.txt", 11, None, 0,
                         None, None, 0, *callbacks)
    message, length = ctypes.c_char_p(), ctypes.c_int32()
    assert status == lib.LastErrorRT(ctypes.byref(message), ctypes.byref(length)) == 1
    assert message.value == b'Unable to merge data because the file "missing.txt" does not exist.'
    assert length.value == len(message.value)
    print("ctypes host: ok")


if __name__ == "__main__":
    main(sys.argv[1])
