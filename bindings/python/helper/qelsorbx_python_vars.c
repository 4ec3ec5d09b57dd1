/*
 * The walk of a large variables mapping, which in Python costs some 600 instructions a variable
 * even where nothing changed. It uses only CPython's stable ABI, so one build serves every
 * CPython from 3.9 on; the interpreter that loads the helper provides the functions.
 */
#define Py_LIMITED_API 0x03090000
#include <Python.h>

#include <stdlib.h>

#include "qelsorbx_python.h"

/* A variable to set: its objects, borrowed from the mapping, and its bytes. */
typedef struct TChange {
    Py_ssize_t Index;             /* its place in the mapping */
    PyObject *Name, *Value;
    PyObject *NameBytes, *ValueBytes; /* the UTF-8 of a str, owned; null for a bytes */
    const char *NameData, *ValueData;
    Py_ssize_t NameLen, ValueLen;
    PyObject *Replaced;           /* the value it replaced in the copy below, owned, or null */
} TChange;

/* The room for the changes of one call, kept for the next: the GIL serialises the calls. */
static TChange *Changes;
static size_t ChangesRoom;

/* The package's mirror (the dict of what it last set) as last walked, its names and values in
 * its order, each held: an array, half as costly to walk beside a mapping as the dict. The
 * package changes its mirror itself only after qxp_set_changed declined it, which drops this
 * copy; a mirror it makes anew is another object, copied at its first walk. */
static PyObject *Copied;     /* the mirror copied, held; null when none is */
static PyObject **Items;     /* name, value, name, value ... */
static Py_ssize_t ItemCount;

/* Drops the copy; the globals are cleared first, as a value let go may run Python code. */
static void Drop(void) {
    PyObject *const Dict = Copied;
    PyObject **const Held = Items;
    const Py_ssize_t Count = ItemCount;
    Copied = NULL;
    Items = NULL;
    ItemCount = 0;
    for (Py_ssize_t Index = 0; Index < 2 * Count; ++Index) Py_DECREF(Held[Index]);
    free(Held);
    Py_XDECREF(Dict);
}

static int Copy(PyObject *Mirror) {
    Drop();
    const Py_ssize_t Count = PyDict_Size(Mirror);
    PyObject **const Held = malloc((size_t)(Count > 0 ? 2 * Count : 1) * sizeof *Held);
    if (Held == NULL) return 0;
    Py_ssize_t At = 0, Index = 0;
    PyObject *Name, *Value;
    while (PyDict_Next(Mirror, &At, &Name, &Value)) {
        Py_INCREF(Name);
        Py_INCREF(Value);
        Held[Index++] = Name;
        Held[Index++] = Value;
    }
    Py_INCREF(Mirror);
    Copied = Mirror;
    Items = Held;
    ItemCount = Count;
    return 1;
}

static int IsText(PyObject *Object) {
    return PyUnicode_CheckExact(Object) || PyBytes_CheckExact(Object);
}

/* 1 when A and B are the same text (both str or both bytes, and equal), 0 when not. */
static int SameText(PyObject *A, PyObject *B) {
    if (A == B) return 1;
    if (Py_TYPE(A) != Py_TYPE(B) || !IsText(A)) return 0;
    const int Equal = PyObject_RichCompareBool(A, B, Py_EQ);
    if (Equal < 0) PyErr_Clear(); /* not for a str or a bytes; taken as a change */
    return Equal > 0;
}

/* The bytes of the str or bytes Object as the library takes them (a str's UTF-8, surrogates
 * kept as the bytes they stand for), in *Data and *Length, with *Owned the object that holds
 * them when one was made; 0 when it has none to give (out of memory, 2 GiB or more), which the
 * package's own path then reports. */
static int AsBytes(PyObject *Object, PyObject **Owned, const char **Data, Py_ssize_t *Length) {
    *Owned = NULL;
    PyObject *Bytes = Object;
    if (PyUnicode_CheckExact(Object)) {
        /* The strict encoder first: it is the quicker, and fails only on surrogates. */
        Bytes = PyUnicode_AsUTF8String(Object);
        if (Bytes == NULL) {
            PyErr_Clear();
            Bytes = PyUnicode_AsEncodedString(Object, "utf-8", "surrogateescape");
        }
        if (Bytes == NULL) {
            PyErr_Clear();
            return 0;
        }
        *Owned = Bytes;
    }
    char *Start;
    if (PyBytes_AsStringAndSize(Bytes, &Start, Length) < 0) {
        PyErr_Clear();
        return 0;
    }
    *Data = Start;
    return *Length <= INT32_MAX;
}

static void Release(size_t Count) {
    for (size_t Index = 0; Index < Count; ++Index) {
        Py_XDECREF(Changes[Index].NameBytes);
        Py_XDECREF(Changes[Index].ValueBytes);
        Py_XDECREF(Changes[Index].Replaced);
    }
}

/* Declines: the package finds the changes itself, and may change its mirror. */
static int32_t Decline(size_t Count) {
    Release(Count);
    Drop();
    return -1;
}

/* Lets go of the mirror as last walked, which the package no longer keeps: its values are not
 * held past the table they stood for. */
QXP_EXPORT void qxp_forget_changed(void) { Drop(); }

/*
 * Sets the variables of the dict Variables whose values differ from those the dict Mirror holds
 * (what the package last set), and records them in Mirror, when the two have the same names in
 * the same order, which a mapping made from the last one has. Returns the status of the first
 * SetVarsRT that failed (the table and Mirror then hold part of the changes), msOk, or -1 when
 * the names differ or a value is not a str or bytes of the kind the library takes: nothing is
 * then set, and the package finds the changes itself.
 */
QXP_EXPORT int32_t qxp_set_changed(PyObject *Variables, PyObject *Mirror) {
    if (!PyDict_CheckExact(Variables) || !PyDict_CheckExact(Mirror)) return Decline(0);
    if (Mirror != Copied && !Copy(Mirror)) return -1;
    if (PyDict_Size(Variables) != ItemCount) return Decline(0);
    size_t Count = 0;
    Py_ssize_t At = 0;
    PyObject *Name, *Value;
    for (Py_ssize_t Index = 0; PyDict_Next(Variables, &At, &Name, &Value); ++Index) {
        if (!SameText(Name, Items[2 * Index])) return Decline(Count);
        if (SameText(Value, Items[2 * Index + 1])) continue;
        if (Count == ChangesRoom) {
            const size_t Room = ChangesRoom ? 2 * ChangesRoom : 64;
            TChange *Grown = realloc(Changes, Room * sizeof *Changes);
            if (Grown == NULL) return Decline(Count);
            Changes = Grown;
            ChangesRoom = Room;
        }
        TChange *Change = &Changes[Count++];
        Change->Index = Index;
        Change->Name = Name;
        Change->Value = Value;
        Change->NameBytes = Change->ValueBytes = Change->Replaced = NULL;
        if (!IsText(Value) ||
            !AsBytes(Name, &Change->NameBytes, &Change->NameData, &Change->NameLen) ||
            !AsBytes(Value, &Change->ValueBytes, &Change->ValueData, &Change->ValueLen))
            return Decline(Count);
    }
    int32_t Status = msOk;
    for (size_t Index = 0; Index < Count && Status == msOk; ++Index) {
        TChange *Change = &Changes[Index];
        Status = SetVars(Change->NameData, (int32_t)Change->NameLen, Change->ValueData,
                         (int32_t)Change->ValueLen);
        if (Status != msOk) break;
        /* An existing key's value is replaced in place: nothing to allocate, nothing to fail. */
        PyDict_SetItem(Mirror, Change->Name, Change->Value);
        PyObject **Kept = &Items[2 * Change->Index + 1];
        Change->Replaced = *Kept;
        Py_INCREF(Change->Value);
        *Kept = Change->Value;
    }
    Release(Count);
    /* After a failure the package forgets its mirror. */
    if (Status != msOk) Drop();
    return Status;
}
