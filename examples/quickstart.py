"""A first look at nivorel: import the module and show what it offers."""
import nivorel

print(nivorel.__doc__)
print("exports:", ", ".join(nivorel.__all__) or "(none yet)")
