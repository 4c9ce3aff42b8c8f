// A row of small bars that grow and shrink out of step with each other: the page's sign that the
// Vorta is working. Bar i starts (i × 137 mod 800) ms early and takes 520 + (i × 97 mod 420) ms.
export function ActivityIndicator({ bars = 10, className = "" }) {
  return (
    <span className={`activity ${className}`.trim()} aria-hidden="true">
      {Array.from({ length: bars }, (_, i) => (
        <span
          key={i}
          className="activity-bar"
          style={{ animationDelay: `-${(i * 137) % 800}ms`, animationDuration: `${520 + ((i * 97) % 420)}ms` }}
        />
      ))}
    </span>
  );
}
