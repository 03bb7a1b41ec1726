// For calls the backend may answer in any order (it runs them concurrently): each call takes a
// ticket, and its answer counts only while no later call has been made.
export function newestCall(): () => () => boolean {
  let last = 0;
  return () => {
    const call = ++last;
    return () => call === last;
  };
}
