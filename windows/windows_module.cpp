// Static library of the client's windows layer.
