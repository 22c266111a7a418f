import inspect
import threading

import pytest

import nivorel

SYNTAX_ERROR_TEXT = (
    "Parse error:  --> 1:9\n"
    "  |\n"
    "1 | schema S\n"
    "  |         ^---\n"
    "  |\n"
    "  = expected block_schema"
)


def test_compile_signature_and_doc():
    assert nivorel.compile.__text_signature__ == "(source)"
    assert nivorel.compile.__doc__ == (
        "Compile a Nivorel source string into a Program.\n\n"
        "Releases the GIL while parsing and validating."
    )
    assert str(inspect.signature(nivorel.compile)) == "(source)"
    assert nivorel.compile.__module__ == "nivorel"


def test_syntax_error_is_value_error_with_the_rendered_text():
    with pytest.raises(ValueError) as info:
        nivorel.compile("schema S")
    assert type(info.value) is ValueError
    assert str(info.value) == SYNTAX_ERROR_TEXT
    assert info.value.args == (SYNTAX_ERROR_TEXT,)


def test_syntax_error_wins_over_a_semantic_error():
    # The model names a schema that does not exist, but the text after it
    # does not parse: only the syntax error is reported.
    with pytest.raises(ValueError, match=r"^Parse error: "):
        nivorel.compile("belief_model M on Nowhere { }\nschema S")


def test_semantic_error_is_value_error_with_the_diagnostic():
    with pytest.raises(ValueError) as info:
        nivorel.compile("belief_model M on Nowhere { }")
    text = str(info.value)
    assert text.startswith(
        "Validation error: validation error [belief_model 'M']: "
        "Belief model 'M' references unknown schema 'Nowhere'"
    )


def test_empty_program_compiles():
    assert repr(nivorel.compile("")) == (
        "Program(schemas=0, models=0, evidences=0, rules=0, flows=0)"
    )


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: nivorel.compile(), "compile() missing 1 required argument: 'source'"),
        (lambda: nivorel.compile(1), "compile() argument 'source' must be str, not int"),
        (lambda: nivorel.compile(b"x"), "compile() argument 'source' must be str, not bytes"),
        (lambda: nivorel.compile("", ""), "compile() takes 1 positional argument but 2 were given"),
        (lambda: nivorel.compile(src=""), "compile() got an unexpected keyword argument 'src'"),
        (
            lambda: nivorel.compile("", source=""),
            "compile() got multiple values for argument 'source'",
        ),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_source_by_keyword(two_flows):
    assert nivorel.compile(source=two_flows).get_flow_names() == ["Second", "First"]


def test_non_ascii_and_nul_in_source():
    # Text is handed over as UTF-8 with its length, so neither a multi-byte
    # character nor a NUL byte cuts it short.
    with pytest.raises(ValueError, match=r"^Parse error: "):
        nivorel.compile("schema S { }\x00")
    with pytest.raises(ValueError) as info:
        nivorel.compile("/* é */ schema S")
    # Columns count characters: the error stands at the 17th.
    assert " --> 1:17\n" in str(info.value)
    assert "1 | /* é */ schema S\n" in str(info.value)


def test_lone_surrogate_is_refused():
    with pytest.raises(UnicodeEncodeError):
        nivorel.compile("schema S { } \ud800")


def test_threads_compile_at_once(two_flows):
    results = {}
    errors = {}

    def work(index):
        try:
            for _ in range(20):
                if index % 2:
                    results[index] = nivorel.compile(two_flows).get_flow_names()
                else:
                    try:
                        nivorel.compile("schema S")
                    except ValueError as error:
                        results[index] = str(error)
        except BaseException as error:  # pragma: no cover - reported below
            errors[index] = error

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == {}
    for index in range(8):
        expected = ["Second", "First"] if index % 2 else SYNTAX_ERROR_TEXT
        assert results[index] == expected
