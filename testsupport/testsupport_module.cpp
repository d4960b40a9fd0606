// Static library of helpers shared by the test suites.
