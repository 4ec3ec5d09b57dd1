"""Shared fixtures: each test starts with an empty variable table."""
import pytest

import qelsorbx


@pytest.fixture(autouse=True)
def empty_table():
    qelsorbx.clear_vars()
    yield
    qelsorbx.clear_vars()
