import nivorel


def test_module_definition():
    assert nivorel.__name__ == "nivorel"
    assert nivorel.__doc__ == "nivorel Python module definition"
    assert isinstance(nivorel.__all__, list)
