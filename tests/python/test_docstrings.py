"""Every example in the module's docstrings runs as written."""

import doctest

import pytest

import quenby
import quenby._compensate
import quenby.skvideo


@pytest.mark.parametrize("module", [quenby, quenby._compensate, quenby.skvideo],
                         ids=lambda module: module.__name__)
def test_docstring_examples_run_as_written(module):
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS, verbose=False)
    assert result.attempted > 0, f"{module.__name__} has no examples"
    assert result.failed == 0


def test_every_public_function_has_an_example():
    finder = doctest.DocTestFinder()
    with_examples = {test.name.split(".")[-1]
                     for module in (quenby, quenby._compensate, quenby.skvideo)
                     for test in finder.find(module) if test.examples}
    public = {name for name in quenby.__all__ if callable(getattr(quenby, name))
              and not isinstance(getattr(quenby, name), type)}
    public |= {"blockMotion", "blockComp"}
    assert public <= with_examples, sorted(public - with_examples)
